#!/usr/bin/env python3
"""The layering check refuses each kind of forbidden include and lets the allowed ones pass."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from check_layering import violations  # noqa: E402

# (file, its text, refused?)
CASES = [
    ("tobrin-store/reaches_up.cpp", '#include "app/core/core.h"\n', True),
    ("tobrin-cloud/window.h", '#include "desktop/app.h"\n', True),
    ("platform/linux/logs.cpp", '#include "tobrin-base/log.h"\n', True),
    ("tobrin-base/store.h", '#include "tobrin-store/settings.h"\n', True),
    ("desktop/dictation.cpp", '#  include <app/core/dictation_command.h>\n', True),
    ("tobrin-audio/climb.cpp", '#include "../app/core.h"\n', True),
    ("tobrin-engine/ok.cpp", '#include "tobrin-audio/dsp.h"\n#include "tobrin-base/log.h"\n', False),
    ("platform/linux/ok.cpp", '#include "platform/audio_host.h"\n#include <X11/Xlib.h>\n', False),
    ("desktop/ok.cpp", '#include "tobrin-base/channel.h"\n#include <gtk/gtk.h>\n', False),
    ("tobrin-hotkeys/local.cpp", '#include "keys_table.h"\n', False),
    # Between the application's areas.
    ("app/dictation/host.cpp", '#include "platform/linux/pulse_audio_host.h"\n', True),
    ("app/program/host.cpp", '#include "platform/linux/pulse_audio_host.h"\n', False),
    ("app/text/pill.cpp", '#include "app/shell/overlay.h"\n', True),
    ("app/speech/back.cpp", '#include "app/dictation/temp_files.h"\n', True),
    ("app/history/rows.cpp", '#include "app/core/core.h"\n', True),
    ("app/core/up.cpp", '#include "app/program/run.h"\n', True),
    ("app/dictation/page.cpp", '#include "app/commands/dispatch.h"\n', True),
    ("app/core/core.h", '#include "app/core/shell_hooks.h"\n#include "app/core/events.h"\n', False),
    ("app/core/core.h", '#include "app/speech/speech_service.h"\n', True),
    ("app/core/notice.cpp", '#include "app/shell/tray_controller.h"\n', True),
    ("app/core/tests/test_core.h", '#include "app/delivery/text_inserter.h"\n', False),
    ("app/shell/desktop_shell.h", '#include "app/program/second_launch.h"\n', True),
    ("app/shell/tests/probe.cpp", '#include "app/program/run.h"\n', False),
    ("app/main.cpp", '#include "app/program/run.h"\n', False),
    ("app/mossline/commands.cpp", '#include "app/commands/dispatch.h"\n', False),
    ("app/dictation/tests/fixture.h", '#include "app/shell/tests/fake_shell_hooks.h"\n', False),
]


class LayeringCheck(unittest.TestCase):
    def test_each_case(self):
        for name, text, refused in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                path = Path(top) / name
                path.parent.mkdir(parents=True)
                path.write_text(text)
                found = list(violations(Path(top)))
                self.assertEqual(bool(found), refused, found)
                if refused:
                    self.assertTrue(found[0].startswith(f"{name}:"), found)


if __name__ == "__main__":
    unittest.main()
