#pragma once

// The registration call of each family of commands, one file per family. dispatch.cpp
// calls each once to build the table.

namespace tobrin::app::commands {

class CommandTable;

// get_logs.
void register_log_commands(CommandTable&);
// get_settings, get_app_info, get_recording_state, open_data_folder, stop_mic_test.
void register_info_commands(CommandTable&);
// start_key_diagnostic, get_key_diagnostic_status, stop_key_diagnostic.
void register_key_diagnostic_commands(CommandTable&);
// update_settings, get_permissions, request_permission.
void register_settings_commands(CommandTable&);
// start_recording, stop_recording, cancel_recording, start_mic_test, list_input_devices.
void register_recording_commands(CommandTable&);
// play_test_sound, preview_sound, set_custom_sound, reset_custom_sound.
void register_sound_commands(CommandTable&);
// test_after_command.
void register_after_command_commands(CommandTable&);
// capture_shortcut, cancel_capture_shortcut.
void register_capture_commands(CommandTable&);
// paste_last_dictation, copy_to_clipboard.
void register_clipboard_commands(CommandTable&);

// Models, file transcription, API keys, cloud model lists, history and updates.
// has_api_key, set_api_key, delete_api_key.
void register_api_key_commands(CommandTable&);
// list_cloud_models.
void register_cloud_model_commands(CommandTable&);
// run_preset_on_history_entry.
void register_history_preset_commands(CommandTable&);
// list_history, set_history_starred, delete_history_entry, get_history_audio_path,
// clear_history.
void register_history_commands(CommandTable&);
// get_stats.
void register_stats_commands(CommandTable&);
// reinsert_history_entry, retry_history_entry.
void register_history_retry_commands(CommandTable&);
// check_for_updates, install_update.
void register_update_commands(CommandTable&);
// download_model, cancel_download.
void register_model_download_commands(CommandTable&);
// list_models, delete_model, import_custom_model, get_accelerator_info.
void register_model_commands(CommandTable&);
// transcribe_file.
void register_file_transcription_commands(CommandTable&);

// The earlier product.
// get_mossline_status, uninstall_mossline, confirm_mossline_removal.
void register_mossline_commands(CommandTable&);

} // namespace tobrin::app::commands
