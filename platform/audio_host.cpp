/*
 * Turns audio error kinds, errors and sample formats into text. An error's message is the detail
 * it carries when there is one, and otherwise the fixed sentence for its kind. The fixed texts are
 * string literals and last as long as the program, while text taken from a detail lives inside the
 * error object.
 */
#include "platform/audio_host.h"

namespace tobrin::platform {

std::string_view describe_audio_host_error_kind(AudioHostErrorKind kind)
{
    // There is no default label, so a compiler that checks switches over enums can point out a
    // newly added kind that has no text here.
    switch (kind) {
    case AudioHostErrorKind::DeviceBusy:
        return "The requested device is temporarily busy. Another application or stream may be using it.";
    case AudioHostErrorKind::RouteChanged:
        return "The audio route changed. The stream was automatically rerouted to a different device.";
    case AudioHostErrorKind::DeviceNotAvailable:
        return "The requested audio device is not available. It may have been disconnected.";
    case AudioHostErrorKind::HostUnavailable:
        return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case AudioHostErrorKind::InvalidInput: return "Invalid input or argument.";
    case AudioHostErrorKind::PermissionDenied: return "Permission denied. Grant the required access and retry.";
    case AudioHostErrorKind::RealtimeRefused:
        return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
               "glitches under load.";
    case AudioHostErrorKind::ResourceLimit:
        return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case AudioHostErrorKind::StreamInvalidated:
        return "The stream configuration is no longer valid and must be rebuilt.";
    case AudioHostErrorKind::UnsupportedConfig:
        return "The requested stream configuration is not supported by the device.";
    case AudioHostErrorKind::UnsupportedOperation: return "The requested operation is not supported.";
    case AudioHostErrorKind::BufferXrun: return "A buffer underrun or overrun occurred.";
    case AudioHostErrorKind::Backend: return "The audio backend returned an unclassified error.";
    // Leaves the switch for the general sentence below, which also answers a value outside the
    // enumerators.
    case AudioHostErrorKind::Other: break;
    }
    return "An error occurred.";
}

const std::string& AudioHostError::detail() const
{
    // Returning by reference needs an object that outlives the call, so errors without a detail
    // share this one empty string.
    static const std::string none;
    return m_detail ? *m_detail : none;
}

std::string_view AudioHostError::message() const
{
    // Tests for presence, not length: a detail that is present but empty gives an empty message.
    // The view points into this error, so it must not be used after the error is destroyed or
    // assigned to.
    if (m_detail)
        return *m_detail;
    return describe_audio_host_error_kind(m_kind);
}

std::string_view sample_format_name(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

} // namespace tobrin::platform
