#pragma once

// The handle of a live worker thread (the live text stream, the chunk worker): the
// sending end of the worker's channel and the thread that gives one result.
//
// The worker ends when its channel closes, and the channel closes when the handle
// goes: dropping a live session (a cancel, a recording too short to transcribe) ends
// its worker without waiting for it. finish() closes the channel and waits for the
// result instead.

#include "app/speech/speech_service.h"
#include "tobrin-base/channel.h"
#include "tobrin-base/thread.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tobrin::app {

template<typename Message, typename Result>
class LiveWorker {
public:
    using Channel = base::Channel<Message>;
    using Body = std::function<Result(Channel&)>;

    // Starts the thread under `name`. The error is Failed with the system's reason when
    // no thread can be started.
    static std::expected<LiveWorker, SpeechError> start(std::string name, Body body)
    {
        LiveWorker worker;
        worker.m_channel = std::make_shared<Channel>();
        worker.m_result = std::make_shared<std::optional<Result>>();
        try {
            worker.m_thread = base::spawn_thread(
                std::move(name), [channel = worker.m_channel, result = worker.m_result, body = std::move(body)] {
                    *result = body(*channel);
                    // Sends after the worker's end are dropped, not queued for nobody.
                    channel->close();
                });
        } catch (const std::system_error& error) {
            return std::unexpected(SpeechError(SpeechErrorKind::Failed, error.what()));
        }
        return worker;
    }

    LiveWorker(LiveWorker&& other) noexcept
        : m_channel(std::move(other.m_channel))
        , m_result(std::move(other.m_result))
        , m_thread(std::move(other.m_thread))
    {
    }
    LiveWorker& operator=(LiveWorker&& other) noexcept
    {
        if (this != &other) {
            let_go();
            m_channel = std::move(other.m_channel);
            m_result = std::move(other.m_result);
            m_thread = std::move(other.m_thread);
        }
        return *this;
    }
    LiveWorker(const LiveWorker&) = delete;
    LiveWorker& operator=(const LiveWorker&) = delete;
    ~LiveWorker() { let_go(); }

    // False when the worker has ended or the channel was closed: the message is dropped.
    bool send(Message message) { return m_channel && m_channel->send(std::move(message)); }

    // Closes the channel and waits for the worker. None when it ended by a panic (an
    // exception the thread helper logged) or was already finished.
    std::optional<Result> finish()
    {
        if (!m_channel)
            return std::nullopt;
        m_channel->close();
        if (m_thread.joinable())
            m_thread.join();
        auto result = std::move(*m_result);
        m_channel.reset();
        m_result.reset();
        return result;
    }

private:
    LiveWorker() = default;

    void let_go()
    {
        if (m_channel)
            m_channel->close();
        // The worker owns its own references to what it uses; it ends on its own.
        if (m_thread.joinable())
            m_thread.detach();
        m_channel.reset();
        m_result.reset();
    }

    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<std::optional<Result>> m_result;
    std::thread m_thread;
};

} // namespace tobrin::app
