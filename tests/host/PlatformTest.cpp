// What the program reports about its system: processor features and clock, language codes, the
// operating-system name and the capabilities; and the offscreen buffer's rectangles and palettes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/CharBuffer.h"
#include "core_player/PlayerRig.h"
#include "host/CpuFeatures.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformPlayer.h"
#include "sys/SystemInfo.h"
#include "render/SharedPalette.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Feeds made-up inputs (processor identification answers, system text, language ids, locale names,
// version triples) to the functions that decide from them, and checks the functions that ask the
// machine against what the running system says. The language and capability tests steer the answer
// through LC_ALL in the process environment, which later tests share, so each unsets it at its
// end. The capability object and the offscreen buffers come from a RecordingPlayer declared before
// them.
TEST(Processor, DecisionsFromTheIdentificationAnswers) {
    struct Case {
        const char* name;
        CpuidAnswers cpu;
        bool sse, sse2;
    };
    const uint32_t kBoth = (1u << 25) | (1u << 26);
    // The two answers are decided apart: signature 0x524 (family digit 5) loses SSE although bit
    // 25 is set, yet keeps SSE2, while 0x600 from the same vendor (family digit 6) keeps both.
    // SSE2 therefore does not imply SSE here.
    const Case cases[] = {
        {"no identification", {false, 1, 0x756E6547, 0x6F0, kBoth}, false, false},
        {"no leaf 1", {true, 0, 0x756E6547, 0, 0}, false, false},
        {"both", {true, 13, 0x756E6547, 0x906EA, kBoth}, true, true},
        {"SSE only", {true, 2, 0x756E6547, 0x673, 1u << 25}, true, false},
        {"neither", {true, 2, 0x756E6547, 0x633, 0}, false, false},
        {"the refused vendor's 0x52x", {true, 1, 0x69727943, 0x524, kBoth}, false, true},
        {"the same vendor, another family", {true, 1, 0x69727943, 0x600, kBoth}, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SseUsable(c.cpu), c.sse) << c.name;
        EXPECT_EQ(Sse2Usable(c.cpu), c.sse2) << c.name;
    }
#if defined(__x86_64__)
    __builtin_cpu_init();
    // The compiler's own detection serves as the independent reference. Each word must be exactly
    // 1 or 0, so a further bit set in either would fail here.
    EXPECT_EQ(DetectCpuFeatures(), __builtin_cpu_supports("sse") ? 1u : 0u);
    EXPECT_EQ(GetCpuFeatureWord(), __builtin_cpu_supports("sse2") ? 1u : 0u);
#endif
}

TEST(Processor, ClockFromTheSystemsText) {
    // The clock is a whole number of MHz, so 2893.204 gives 2893. Zero stands both for a text
    // without the line and for a reported clock of 0.000.
    EXPECT_EQ(ParseCpuClockMhz("processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2893.204\ncache size\t: 1 KB\n"), 2893u);
    EXPECT_EQ(ParseCpuClockMhz("processor\t: 0\nmodel name\t: X\n"), 0u);
    EXPECT_EQ(ParseCpuClockMhz("cpu MHz\t\t: 0.000\n"), 0u);
    EXPECT_GT(GetCpuClockMhz(), 0u);
}

TEST(SystemLanguage, CodesOfLanguageIdsAndLocales) {
    struct Case {
        uint32_t id;
        const char* code;
    };
    // In a Windows language id the low ten bits are the language and the rest the sublanguage.
    // 0x0C04 and 0x1004 both have language 4, Chinese, so only the sublanguage separates zh-TW
    // from zh-CN. Ids without a code of their own give "xu", never null.
    const Case ids[] = {
        {0x0404, "zh-TW"}, {0x0C04, "zh-TW"}, {0x1404, "zh-TW"},  // traditional, Hong Kong, Macau
        {0x0804, "zh-CN"}, {0x1004, "zh-CN"},                     // mainland, Singapore
        {0x0406, "da"},    {0x0409, "en"},    {0x0807, "de"},    {0x0416, "pt"}, {0x041F, "tr"},
        {0x0408, "xu"},    {0x0000, "xu"},
    };
    for (const Case& c : ids) EXPECT_STREQ(GetLanguageCode(c.id), c.code) << std::hex << c.id;

    struct Locale {
        const char* locale;
        const char* code;  // null: no language
    };
    const Locale locales[] = {
        {"zh_TW.UTF-8", "zh-TW"}, {"zh_HK", "zh-TW"}, {"zh_SG.GB2312", "zh-CN"}, {"zh", "zh-CN"},
        {"da_DK.UTF-8", "da"},    {"nb_NO", "no"},    {"pt_BR", "pt"},         {"de_AT@euro", "de"},
        {"el_GR", "xu"},          {"C", nullptr},     {"POSIX", nullptr},      {"", nullptr},
        {"english", nullptr},
    };
    for (const Locale& l : locales) {
        // The locale goes through the id to the code, so the rows fix the round trip and not
        // particular ids. Encoding and modifier suffixes do not matter, and id 0 is the answer for
        // names that carry no language.
        uint16_t id = LanguageIdFromLocale(l.locale);
        if (l.code) {
            EXPECT_STREQ(GetLanguageCode(id), l.code) << l.locale;
        } else {
            EXPECT_EQ(id, 0) << l.locale;
        }
    }
}

// The settings pages exist in nine languages; the capabilities report the user's own.
TEST(SystemLanguage, PagesFallBackToEnglishWhileCapabilitiesKeepTheLanguage) {
    struct Case {
        const char* lang;
        const char* pages;
        const char* capabilities;
    };
    const Case cases[] = {
        {"da_DK.UTF-8", "en", "da"}, {"zh_TW.UTF-8", "zh-TW", "zh-TW"}, {"ja_JP", "ja", "ja"},
        {"C", "en", nullptr},
    };
    for (const Case& c : cases) {
        // LC_ALL outranks the other locale variables, so the case holds whatever the machine's own
        // settings are; the last argument replaces a value already there.
        setenv("LC_ALL", c.lang, 1);
        EXPECT_STREQ(GetUiLanguageCode(), c.pages) << c.lang;
        for (int version : {6, 8}) {
            const char* reported = GetCapabilitiesLanguageCode(version);
            if (c.capabilities) {
                EXPECT_STREQ(reported, c.capabilities) << c.lang;
            } else {
                EXPECT_EQ(reported, nullptr) << c.lang;
            }
        }
    }
    unsetenv("LC_ALL");
}

TEST(Capabilities, ThePlatformPartOfTheQueryAndTheObject) {
    setenv("LC_ALL", "ko_KR.UTF-8", 1);
    int32_t width, height;
    GetScreenSize(&width, &height);
    // The old content must be gone afterwards: the comparison below covers the whole buffer, so
    // the call replaces the text despite its name.
    CharBuffer query("left over");
    AppendPlatformCapabilities(&query, 8);
    // The values stand unescaped, spaces included. Size and system name are taken from the running
    // machine, so the expected text fits any screen.
    EXPECT_EQ(std::string(query.Data()), "&M=Brambletun Windows&R=" + std::to_string(width) + "x" +
                                             std::to_string(height) + "&DP=72&COL=color&AR=1.0&OS=" + GetOsName() + "&L=ko&IME=t");
    EXPECT_TRUE(IsWindowsNT());

    testing::RecordingPlayer player;
    ScriptObject* capabilities = player.CreateScriptObject(16);
    ASSERT_NE(capabilities, nullptr);
    FillCapabilities(&player, capabilities, 8);
    // Reads a member as the script would see it in text. The string from ValueToString belongs to
    // the caller, so it is copied before FreeMemory; an absent member gives "(missing)", which
    // cannot be confused with an empty value.
    auto text = [&](const char* name) -> std::string {
        ScriptProperty* p = capabilities->GetMemberByName(name);
        if (!p) return "(missing)";
        char* s = player.ValueToString(p->value);
        std::string out = s ? s : "";
        FreeMemory(s);
        return out;
    };
    EXPECT_EQ(text("manufacturer"), "Brambletun Windows");
    EXPECT_EQ(text("os"), GetOsName());
    EXPECT_EQ(text("language"), "ko");
    EXPECT_EQ(text("screenDPI"), "72");
    EXPECT_EQ(text("screenColor"), "color");
    // The object's ratio turns into the text "1", where the query spells it "1.0".
    EXPECT_EQ(text("pixelAspectRatio"), "1");
    EXPECT_EQ(text("hasIME"), "true");
    EXPECT_EQ(text("screenResolutionX"), std::to_string(width));
    unsetenv("LC_ALL");
}

TEST(Capabilities, OperatingSystemNames) {
    struct Case {
        OsVersion version;
        const char* name;
    };
    // Each triple is platform id, major, minor. Minor versions count: 5.1 and 5.0 have names of
    // their own, while 5.2 falls back to plain "Windows", as do 6.0 and 0.0.
    const Case cases[] = {
        {{2, 5, 1}, "Windows XP"}, {{2, 5, 0}, "Windows 2000"}, {{2, 4, 0}, "Windows NT"},
        {{1, 4, 10}, "Windows 98/ME"}, {{1, 4, 0}, "Windows 95"}, {{2, 5, 2}, "Windows"},
        {{2, 6, 0}, "Windows"}, {{2, 0, 0}, "Windows"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(OsNameOf(c.version), c.name) << c.version.platformId << " " << c.version.major << "." << c.version.minor;
    }
    // This system names itself: the kernel's name and release, as /proc tells them.
    std::ifstream type("/proc/sys/kernel/ostype"), release("/proc/sys/kernel/osrelease");
    std::string name, version;
    std::getline(type, name);
    std::getline(release, version);
    EXPECT_EQ(std::string(GetOsName()), name + " " + version);
}

TEST(OffscreenBufferRects, ConversionsNormaliseAndEmptyIsZero) {
    Rect r;
    // Left 30 lies beyond right 10 and top 40 beyond bottom 5, so both pairs are swapped: x runs
    // 10 to 30, y 5 to 40.
    RectFromWindowRect(WindowRect{30, 40, 10, 5}, &r);
    EXPECT_EQ(r.xmin, 10);
    EXPECT_EQ(r.xmax, 30);
    EXPECT_EQ(r.ymin, 5);
    EXPECT_EQ(r.ymax, 40);
    // Starts with nonzero sides so that the zeros checked below must have been written by the
    // conversion.
    WindowRect w{1, 2, 3, 4};
    Rect empty;
    empty.SetEmpty();
    WindowRectFromRect(empty, &w);
    // The OR of the four sides is zero only when every side is zero.
    EXPECT_EQ(w.left | w.top | w.right | w.bottom, 0);
    WindowRectFromRect(r, &w);
    EXPECT_EQ(w.left, 10);
    EXPECT_EQ(w.bottom, 40);
}

// Buffers of a player take their palette from its host's shared list: a default one by bit count when
// none is given, a counted use of a given one; screen buffers are 32-bit and bottom-up.
TEST(OffscreenBufferPalettes, DefaultPalettesAndCountedUses) {
    testing::RecordingPlayer player;
    {
        OffscreenBuffer grey(&player, 5, 3, SurfaceFormat::Palette4, nullptr, 4);
        ASSERT_NE(grey.palette, nullptr);
        EXPECT_EQ(grey.palette->colorTable.count, 16u);
        for (int i = 0; i < 16; ++i) {
            // The ramp climbs in steps of 16 up to 224 at entry 14, then jumps to 255 instead of
            // 240, so that the last entry is full white.
            uint8_t level = i == 15 ? 255 : uint8_t(16 * i);
            EXPECT_EQ(grey.palette->colorTable.entries[i][0], level);
            EXPECT_EQ(grey.palette->colorTable.entries[i][2], level);
        }
        OffscreenBuffer mono(&player, 9, 2, SurfaceFormat::Palette1, nullptr, 4);
        ASSERT_NE(mono.palette, nullptr);
        EXPECT_EQ(mono.palette->colorTable.count, 2u);
        EXPECT_EQ(mono.palette->colorTable.entries[1][1], 255);
        // Nine one-bit pixels need 2 bytes, and the row is padded to 4.
        EXPECT_EQ(mono.rowStride, 4);
        OffscreenBuffer direct(&player, 3, 3, SurfaceFormat::Rgb32, nullptr, 4);
        ASSERT_NE(direct.palette, nullptr);
        // Even a 32-bit buffer, whose pixels need no palette, gets a default one: 6 x 6 x 6 = 216
        // colours.
        EXPECT_EQ(direct.palette->colorTable.count, 216u) << "the colour cube";

        // Only the change in the count is checked, since the palette already has uses before this
        // buffer shares it.
        uint32_t uses = grey.palette->useCount;
        OffscreenBuffer sharing(&player, 2, 2, SurfaceFormat::Palette4, grey.palette, 4);
        EXPECT_EQ(grey.palette->useCount, uses + 1);
        // Release gives back the one use, clears the buffer's palette pointer and leaves the
        // buffer unlockable, while the other buffer's palette lives on.
        sharing.Release();
        EXPECT_EQ(grey.palette->useCount, uses);
        EXPECT_EQ(sharing.palette, nullptr);
        EXPECT_FALSE(sharing.Lock());
    }
    std::unique_ptr<OffscreenBuffer> screen(OffscreenBuffer::Create(&player, 7, 5));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->Lock());
    screen->Unlock();
    EXPECT_EQ(screen->format, SurfaceFormat::Rgb32);
    EXPECT_EQ(screen->bottomUp, 1);
    // With five rows stored bottom-up, row 0 starts four strides after the start of the bits and
    // row 4 at the start itself.
    EXPECT_EQ(screen->Row(0), screen->bits + 4 * screen->rowStride) << "row 0 is last in memory";
    EXPECT_FALSE(screen->Blit(0, 0, 7, 5)) << "no window to copy to";
    // A zero width still yields an object, not null; the caller learns of it from Lock returning
    // false. Unlock after that failed Lock has to be harmless.
    std::unique_ptr<OffscreenBuffer> none(OffscreenBuffer::Create(&player, 0, 5));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->Lock());
    none->Unlock();
}

}  // namespace
}  // namespace tvx
