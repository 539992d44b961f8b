#pragma once

namespace tobrin::base {

// One visitor out of several lambdas, for std::visit over a variant:
//     std::visit(Overloaded { [](const Start&) { ... }, [](const Stop&) { ... } }, command);
template<typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace tobrin::base
