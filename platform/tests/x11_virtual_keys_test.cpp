// The rules by which the X11 hook names keys, on keyboard maps as setxkbmap builds
// them (the symbols are those of the xkeyboard-config layouts).

#include "platform/linux/x11_virtual_keys.h"

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string_view>

using namespace tobrin::platform;

namespace {

using Levels = std::vector<std::uint32_t>;
constexpr std::uint32_t kNoSymbol = 0;

// Keycodes of the evdev key names used below.
constexpr std::uint32_t kAE01 = 10, kAD01 = 24, kAD02 = 25, kAC10 = 47, kTLDE = 49, kLFSH = 50, kAB07 = 58, kAB10 = 61;

KeymapKey key(std::uint32_t keycode, std::string name, std::vector<Levels> groups)
{
    return { keycode, std::move(name), std::move(groups) };
}

std::vector<KeymapKey> russian()
{
    return {
        key(kAE01, "AE01", { { XK_1, XK_exclam } }),
        key(kAD01, "AD01", { { XK_Cyrillic_shorti, XK_Cyrillic_SHORTI } }),
        key(kAD02, "AD02", { { XK_Cyrillic_tse, XK_Cyrillic_TSE } }),
        key(kAC10, "AC10", { { XK_Cyrillic_zhe, XK_Cyrillic_ZHE } }),
        key(kTLDE, "TLDE", { { XK_Cyrillic_io, XK_Cyrillic_IO } }),
        key(kLFSH, "LFSH", { { XK_Shift_L } }),
        key(kAB07, "AB07", { { XK_Cyrillic_softsign, XK_Cyrillic_SOFTSIGN } }),
        key(kAB10, "AB10", { { XK_period, XK_comma } }),
    };
}

std::vector<KeymapKey> greek()
{
    return {
        key(kAE01, "AE01", { { XK_1, XK_exclam, kNoSymbol, XK_onesuperior } }),
        // The Q key types a semicolon on the Greek layout, yet shortcuts call it Q.
        key(kAD01, "AD01", { { XK_semicolon, XK_colon, XK_periodcentered, kNoSymbol } }),
        key(kAD02, "AD02", { { XK_Greek_finalsmallsigma, XK_Greek_SIGMA, 0x10003DB, 0x10003DA } }),
        key(kAC10, "AC10", { { XK_dead_acute, XK_dead_diaeresis, XK_dead_acute, XK_dead_abovecomma } }),
        key(kTLDE, "TLDE", { { XK_grave, XK_asciitilde } }),
        key(kLFSH, "LFSH", { { XK_Shift_L } }),
        key(kAB07, "AB07", { { XK_Greek_mu, XK_Greek_MU, 0x10003FB, 0x10003FA } }),
        key(kAB10, "AB10", { { XK_slash, XK_question } }),
    };
}

std::vector<KeymapKey> russian_then_us()
{
    return {
        key(kAE01, "AE01", { { XK_1, XK_exclam } }),
        key(kAD01, "AD01", { { XK_Cyrillic_shorti, XK_Cyrillic_SHORTI }, { XK_q, XK_Q } }),
        key(kAD02, "AD02", { { XK_Cyrillic_tse, XK_Cyrillic_TSE }, { XK_w, XK_W } }),
        key(kAC10, "AC10", { { XK_Cyrillic_zhe, XK_Cyrillic_ZHE }, { XK_semicolon, XK_colon } }),
        key(kTLDE, "TLDE", { { XK_Cyrillic_io, XK_Cyrillic_IO }, { XK_grave, XK_asciitilde } }),
        key(kLFSH, "LFSH", { { XK_Shift_L } }),
        key(kAB07, "AB07", { { XK_Cyrillic_softsign, XK_Cyrillic_SOFTSIGN }, { XK_m, XK_M } }),
        key(kAB10, "AB10", { { XK_period, XK_comma }, { XK_slash, XK_question } }),
    };
}

std::vector<KeymapKey> french()
{
    return {
        key(kAE01, "AE01", { { XK_ampersand, XK_1, XK_onesuperior, XK_exclamdown } }),
        key(kAD01, "AD01", { { XK_a, XK_A, XK_ae, XK_AE } }),
        key(kAD02, "AD02", { { XK_z, XK_Z, XK_guillemotleft, XK_less } }),
        key(kAC10, "AC10", { { XK_m, XK_M, XK_mu, XK_masculine } }),
        key(kTLDE, "TLDE", { { XK_twosuperior, XK_asciitilde, XK_notsign, XK_notsign } }),
        key(kLFSH, "LFSH", { { XK_Shift_L } }),
        key(kAB07, "AB07", { { XK_comma, XK_question, XK_dead_acute, XK_dead_doubleacute } }),
        key(kAB10, "AB10", { { XK_exclam, XK_section, XK_dead_belowdot, XK_dead_abovedot } }),
    };
}

struct Layout {
    std::string_view name;
    std::vector<KeymapKey> keys;
    // Expected codes for AE01, AD01, AD02, AC10, TLDE, LFSH, AB07, AB10.
    std::array<std::uint32_t, 8> codes;
};

} // namespace

TEST(X11VirtualKeys, LettersKeepTheirLatinNamesInEveryLayout)
{
    const Layout layouts[] = {
        // No Latin group: the US place of each key names it.
        { "ru", russian(), { '1', 'Q', 'W', 0xBA, 0xC0, 0xA0, 'M', 0xBF } },
        { "gr", greek(), { '1', 'Q', 'W', 0xBA, 0xC0, 0xA0, 'M', 0xBF } },
        // The second group is Latin: it names the keys.
        { "ru,us", russian_then_us(), { '1', 'Q', 'W', 0xBA, 0xC0, 0xA0, 'M', 0xBF } },
        // A Latin layout names keys by what they type, digits behind Shift included,
        // as its own keyboard shows them.
        { "fr", french(), { '1', 'A', 'Z', 'M', kUnnamedKeyBase + kTLDE, 0xA0, 0xBC, kUnnamedKeyBase + kAB10 } },
    };
    constexpr std::array<std::uint32_t, 8> keycodes { kAE01, kAD01, kAD02, kAC10, kTLDE, kLFSH, kAB07, kAB10 };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        auto table = virtual_keys_for_keymap(layout.keys);
        for (std::size_t i = 0; i < keycodes.size(); ++i)
            EXPECT_EQ(table[keycodes[i]], layout.codes[i]) << "keycode " << keycodes[i];
    }
}

TEST(X11VirtualKeys, KeysWithoutACodeStayApart)
{
    auto keys = russian_then_us();
    keys.push_back(key(148, "I148", { { XF86XK_Calculator } }));
    keys.push_back(key(152, "I152", { { XF86XK_Explorer } }));
    keys.push_back(key(200, "", {}));
    auto table = virtual_keys_for_keymap(keys);
    EXPECT_EQ(table[148], kUnnamedKeyBase + 148);
    EXPECT_EQ(table[152], kUnnamedKeyBase + 152);
    EXPECT_EQ(table[200], kUnnamedKeyBase + 200) << "a key without symbols";
    EXPECT_EQ(table[230], kUnnamedKeyBase + 230) << "a keycode the map does not hold";
}

TEST(X11VirtualKeys, AMapWithoutKeyNamesStillFindsItsLatinGroup)
{
    // The core map (no XKB) carries no key names: each key is read through the
    // first of its groups that types a Latin letter or digit, else through the first
    // symbol that names a key.
    auto keys = russian_then_us();
    for (auto& k : keys)
        k.name.clear();
    auto table = virtual_keys_for_keymap(keys);
    EXPECT_EQ(table[kAD01], std::uint32_t('Q'));
    EXPECT_EQ(table[kAB07], std::uint32_t('M'));
    EXPECT_EQ(table[kLFSH], 0xA0u);
    EXPECT_EQ(table[kAC10], 0xBAu);
}
