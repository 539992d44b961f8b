#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace tobrin::desktop {

// One shared instance per type, registered once and never replaced, so that a
// reference handed out stays the registered one for the life of the process.
class StateRegistry {
public:
    // False when a value of this type is already registered (the new one is dropped).
    template<typename T>
    bool manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        return m_values.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    template<typename T>
    std::shared_ptr<T> try_state() const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(std::type_index(typeid(T)));
        if (found == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace tobrin::desktop
