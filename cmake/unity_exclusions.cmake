# Source files (from the top of the tree) compiled outside the unity batches.
set(TOBRIN_UNITY_EXCLUDED
    tobrin-audio/silero_vad.cpp
    tobrin-audio/tests/audio_file_test.cpp
    tobrin-audio/tests/capture_test.cpp
    tobrin-store/mossline_files.cpp
    tobrin-store/settings_state.cpp
    tobrin-store/tests/history_search_test.cpp
    tobrin-store/tests/settings_state_test.cpp
)
