/*
 * Checks how a player page is put together from a shell, a runtime text, an id and a PlayerParams
 * record. Most tests start from one valid sample record, change a field or two, fill a tiny shell
 * that holds just the tokens under test and compare the whole result. A refusal arrives as a
 * CommandError, and a helper turns it into its message, so tables can hold outputs and errors side
 * by side. Two tests call the font filter and the transcript renderer directly, and the last one
 * builds with the compiled-in shell and looks for fragments of the page.
 */
#include "player/player_builder.h"

#include "core/settings.h"
#include "qly_build_ids.h"

#include <gtest/gtest.h>

using namespace qly;

namespace {

// A fixed id keeps the expected texts independent of the build; the last test compares with
// QLY_PLAYER_ID instead.
constexpr std::string_view kId = "0123456789abcdef";

// Every value set here passes the builder's checks, so a test that spoils one field sees the error
// of that field alone. The transcript and the indexing switch are left unset, which is why the
// token table expects nothing for @@QLY_TRANSCRIPT@@.
PlayerParams sample() {
  PlayerParams p;
  p.showChrome = true;
  p.titlePageJson = R"({"enabled":true})";
  p.completionStepJson = R"({"title":"Complete"})";
  p.checklistJson = "null";
  p.navSettingsJson = "{}";
  p.navPosition = "bottom-center";
  p.navBackText = "Back";
  p.navNextText = "Next";
  p.fontFamily = "Inter";
  p.payloadB64 = "H4sIAAAAAAAAA6uuBQBDv6ajAgAAAA==";
  return p;
}

std::string build(const PlayerParams& p, std::string_view shell, std::string_view runtime = "") {
  return build_player_html(p, shell, runtime, kId);
}

// Gives the error message, or "(built)" when nothing was thrown, a text no expected message
// equals. An exception of another type is not caught and fails the test.
std::string failure(const PlayerParams& p, std::string_view shell) {
  try {
    build(p, shell);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(built)";
}

}  // namespace

TEST(PlayerBuilder, TokenPassOverTheShell) {
  PlayerParams p = sample();
  p.navBackText = "@@QLY_PLAYER_ID@@";  // a value that looks like a token is never scanned again
  // The value holds the start of a token with no end. If filled-in values were scanned again, this
  // one would raise the unterminated token error.
  p.titlePageJson = R"({"t":"@@QLY_"})";
  struct Case {
    std::string shell;
    // A leading "!" marks an expected error message; no expected output here begins with that
    // character. In "@@@QLY_PLAYER_ID@@@" the token begins at the second "@" and ends at the first
    // "@@" after the name, so one "@" is left on each side of the id.
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain <p>text</p> @@ @QLY_ @@QLY", "plain <p>text</p> @@ @QLY_ @@QLY"},
      {"a@@QLY_SHOW_CHROME@@b@@QLY_SHOW_CHROME@@c", "atruebtruec"},
      {"@@@QLY_PLAYER_ID@@@", "@0123456789abcdef@"},
      {"[@@QLY_NAV_BACK_TEXT@@|@@QLY_TITLE_PAGE@@]", "[\"@@QLY_PLAYER_ID@@\"|{\"t\":\"@@QLY_\"}]"},
      {"@@QLY_PAYLOAD_B64@@", "H4sIAAAAAAAAA6uuBQBDv6ajAgAAAA=="},
      {"@@QLY_NAV_POSITION@@ @@QLY_NAV_NEXT_TEXT@@ @@QLY_CHECKLIST@@ @@QLY_NAV_SETTINGS@@ @@QLY_COMPLETION_STEP@@",
       "\"bottom-center\" \"Next\" null {} {\"title\":\"Complete\"}"},
      {"@@QLY_TRANSCRIPT@@|@@QLY_FONT_FAMILY@@", "|Inter"},
      {"@@QLY_NO_SUCH@@", "!The player shell has no value for @@QLY_NO_SUCH@@."},
      {"x@@QLY_@@y", "!The player shell has no value for @@QLY_@@."},
      {"@@QLY_show_chrome@@", "!The player shell has no value for @@QLY_show_chrome@@."},
      {"ok @@QLY_SHOW_CHROME@@ then @@QLY_RUNTIME", "!The player shell has an unterminated @@QLY_ token."},
      {"@@QLY_SHOW_CHROME@@@@QLY_", "!The player shell has an unterminated @@QLY_ token."},
  };
  for (const auto& c : cases) {
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with "!"; substr(1) then drops the mark.
    if (c.out.rfind('!', 0) == 0)
      EXPECT_EQ(failure(p, c.shell), c.out.substr(1)) << c.shell;
    else
      EXPECT_EQ(build(p, c.shell), c.out) << c.shell;
  }
}

TEST(PlayerBuilder, PayloadMustUseTheBase64Alphabet) {
  struct Case {
    // The 100000-character case has its bad byte at the very end, so a check that stops early
    // would let it through. The case with a zero byte gives its length of 5, since the text would
    // otherwise end after "QU" and be accepted.
    std::string payload;
    bool ok;
  } cases[] = {
      {"", true},
      {"ABCxyz0189+/==", true},
      {"=A=B", true},  // neither length nor padding is checked
      {std::string(100000, 'Q') + "\n", false},
      {"QUJD\r\n", false},
      {"QU JD", false},
      {"a-b", false},
      {"a_b", false},
      {"a.b", false},
      {"\xc3\xa9", false},
      {std::string("QU\0JD", 5), false},
  };
  for (const auto& c : cases) {
    PlayerParams p = sample();
    // With an accepted payload the build goes on to the shell and fails there, so each case ends
    // in an error and the message tells which of the two checks raised it.
    p.payloadB64 = c.payload;
    // The check comes first: even a broken shell is not looked at.
    EXPECT_EQ(failure(p, "@@QLY_PAYLOAD_B64@@@@QLY_"),
              c.ok ? "The player shell has an unterminated @@QLY_ token." : "The demo payload was not valid base64.")
        << c.payload.substr(0, 20);
  }
}

TEST(PlayerBuilder, PayloadAlphabetHoldsAtEveryPositionOfALongText) {
  // Every byte value at every place of a text long enough for the block-wise check and its tail.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  PlayerParams p = sample();
  // An int counter can reach 256 and end the loop, which an unsigned char would never do.
  for (int byte = 0; byte < 256; ++byte) {
    const bool allowed = alphabet.find(static_cast<char>(byte)) != std::string::npos;
    // Values divisible by 7 are tried at all 53 places, the others at 0, 13, 26, 39 and 52. The
    // first and the last place are thus tried with every value.
    for (size_t at = 0; at < 53; at += (byte % 7 == 0 ? 1 : 13)) {
      p.payloadB64 = std::string(53, 'Q');
      p.payloadB64[at] = static_cast<char>(byte);
      // An empty shell builds to an empty page, so only the payload can cause an error here.
      const std::string got = failure(p, "");
      EXPECT_EQ(got, allowed ? "(built)" : "The demo payload was not valid base64.") << byte << " at " << at;
    }
  }
  p.payloadB64.assign(64 * 1024, 'A');
  p.payloadB64[5000] = '.';
  EXPECT_EQ(failure(p, ""), "The demo payload was not valid base64.");
}

TEST(PlayerBuilder, JsonTextsMustBeJsonAndCannotCloseTheScript) {
  // Holds tokens for two of the four JSON fields. The checklist and navigation cases still expect
  // errors, so all four texts are checked whether or not the shell uses them.
  const std::string shell = "<script>const T=@@QLY_TITLE_PAGE@@;const C=@@QLY_COMPLETION_STEP@@;</script>";
  struct Case {
    std::string PlayerParams::*field;
    std::string text;
    std::string result;  // "!" + message, or the output
  } cases[] = {
      {&PlayerParams::titlePageJson, "", "!The demo's title page was not valid JSON."},
      {&PlayerParams::titlePageJson, "alert(1)", "!The demo's title page was not valid JSON."},
      {&PlayerParams::titlePageJson, "{}; alert(1)", "!The demo's title page was not valid JSON."},
      {&PlayerParams::titlePageJson, "{\"a\":1", "!The demo's title page was not valid JSON."},
      {&PlayerParams::completionStepJson, "{} //", "!The demo's completion step was not valid JSON."},
      {&PlayerParams::checklistJson, "'x'", "!The demo's checklist was not valid JSON."},
      {&PlayerParams::navSettingsJson, "undefined", "!The demo's navigation settings were not valid JSON."},
      {&PlayerParams::titlePageJson, " {\"t\":\"</script><script>alert(1)</script><!--\"} ",
       "<script>const T= {\"t\":\"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\\u003c!--\"} ;"
       "const C={\"title\":\"Complete\"};</script>"},
      // Half an emoji, as the page's JSON.stringify writes it, is valid script and goes in unchanged.
      {&PlayerParams::titlePageJson, R"({"title":"Launch \ud83d"})",
       R"(<script>const T={"title":"Launch \ud83d"};const C={"title":"Complete"};</script>)"},
      {&PlayerParams::titlePageJson, R"({"title":"\ud83d)", "!The demo's title page was not valid JSON."},
      {&PlayerParams::completionStepJson, "[1,\"<ScRiPt\",\"\\u003c\",\"@@QLY_RUNTIME@@\"]",
       "<script>const T={\"enabled\":true};const C=[1,\"\\u003cScRiPt\",\"\\u003c\",\"@@QLY_RUNTIME@@\"];</script>"},
  };
  for (const auto& c : cases) {
    PlayerParams p = sample();
    p.*(c.field) = c.text;
    if (c.result.rfind('!', 0) == 0)
      EXPECT_EQ(failure(p, shell), c.result.substr(1)) << c.text;
    else
      EXPECT_EQ(build(p, shell), c.result) << c.text;
  }
}

TEST(PlayerBuilder, LabelsBecomeEscapedStringLiterals) {
  struct Case {
    std::string label;
    std::string literal;
  } cases[] = {
      {"", "\"\""},
      {"Weiter \xe2\x86\x92", "\"Weiter \xe2\x86\x92\""},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"a/b</script><script>x()</script><!--", R"("a/b\u003c/script>\u003cscript>x()\u003c/script>\u003c!--")"},
      {std::string("\b\t\n\f\r\x01\x1f\x7f", 8), std::string("\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"")},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
  };
  for (const auto& c : cases) {
    PlayerParams p = sample();
    // The same label goes into all three fields, because each must be escaped by the same rules.
    p.navBackText = c.label;
    p.navPosition = c.label;
    p.navNextText = c.label;
    EXPECT_EQ(build(p, "@@QLY_NAV_BACK_TEXT@@"), c.literal) << c.label;
    EXPECT_EQ(build(p, "@@QLY_NAV_POSITION@@"), c.literal) << c.label;
    EXPECT_EQ(build(p, "@@QLY_NAV_NEXT_TEXT@@"), c.literal) << c.label;
  }
}

// The value lands inside a style attribute, where a double quote would end the attribute and a
// semicolon the declaration. Unwanted characters are dropped one by one and blanks are not
// trimmed, so "\"; --x: (" leaves " --x ". Inter stands in only when nothing at all is left.
TEST(PlayerBuilder, FontKeepsOnlyWhatAFamilyListNeeds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "Inter"},
      {"Inter", "Inter"},
      {"'Times New Roman', serif", "'Times New Roman', serif"},
      {"Noto_Sans-JP 2.0", "Noto_Sans-JP 2.0"},
      {"Inter\"; } body{color:red", "Inter  bodycolorred"},
      {"x;background:url(javascript:1)", "xbackgroundurljavascript1"},
      {"\"; --x: (", " --x "},
      {"\";{}()<>/\\", "Inter"},
      {"\xe3\x83\xa1\xe3\x82\xa4\xe3\x83\xaa\xe3\x82\xaa, \xd0\x90\xd1\x80\xd0\xb8\xd0\xb0\xd0\xbb", "\xe3\x83\xa1\xe3\x82\xa4\xe3\x83\xaa\xe3\x82\xaa, \xd0\x90\xd1\x80\xd0\xb8\xd0\xb0\xd0\xbb"},
      {"a\xc2\xa0" "b\xe2\x80\xa8" "c", "abc"},  // no-break space and line separator are not blanks
      {"A\xff\xfe" "B", "AB"},                    // bytes that are not UTF-8 are dropped
      {"\xe2\x80\x9cQuoted\xe2\x80\x9d", "Quoted"},
  };
  for (const auto& c : cases) {
    // The filter alone and the built page must agree, which shows that the builder applies the
    // filter and changes nothing further.
    EXPECT_EQ(filter_font_family(c.in), c.out) << c.in;
    PlayerParams p = sample();
    p.fontFamily = c.in;
    EXPECT_EQ(build(p, "<body style=\"--demo-font: @@QLY_FONT_FAMILY@@;\">"),
              "<body style=\"--demo-font: " + c.out + ";\">");
  }
}

// Blanks are trimmed from a line before its marker is looked for, wide and no-break spaces
// included, and lines left empty give no element. A marker counts only with a blank after it, and
// just one blank is taken, so "##  two" keeps a leading space. Ampersands are escaped too, so
// "&lt;" shows as typed.
TEST(PlayerBuilder, TranscriptLinesBecomeEscapedElements) {
  struct Case {
    std::string md;
    std::string html;
  } cases[] = {
      {"", ""},
      {"# Demo", "<h1>Demo</h1>"},
      {"## Step 2: a < b", "<h2>Step 2: a &lt; b</h2>"},
      {"### Notes", "<p>### Notes</p>"},
      {"#Notes", "<p>#Notes</p>"},
      {"##", "<p>##</p>"},
      {"#", "<p>#</p>"},
      {"##  two", "<h2> two</h2>"},
      {"   \t  ", ""},
      {"Page: Home\r\nClick: Save", "<p>Page: Home</p><p>Click: Save</p>"},
      {"\xe3\x80\x80 # Wide \xc2\xa0\n\n\n", "<h1>Wide</h1>"},
      {"Tom & \"Jerry\" <b>x</b>", "<p>Tom &amp; &quot;Jerry&quot; &lt;b&gt;x&lt;/b&gt;</p>"},
      {"&lt;", "<p>&amp;lt;</p>"},
      {"# T\n## Step 1: **Save** it\nA step by step walkthrough, 1 steps.\n## Finished",
       "<h1>T</h1><h2>Step 1: **Save** it</h2><p>A step by step walkthrough, 1 steps.</p><h2>Finished</h2>"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_transcript_html(c.md), c.html) << c.md;
}

TEST(PlayerBuilder, IndexingSwitchChoosesHeadAndTranscript) {
  const std::string shell = "@@QLY_INDEX_HEAD@@|@@QLY_TRANSCRIPT@@";
  PlayerParams p = sample();
  // The transcript is filled in before the switch is off, so the empty result below comes from the
  // switch and not from a missing text.
  p.transcriptMd = "# Demo\nClick: <b>";
  p.indexable = false;
  EXPECT_EQ(build(p, shell), "<meta name=\"robots\" content=\"noindex, nofollow\" />|");
  p.indexable = true;
  EXPECT_EQ(build(p, shell),
            "<meta name=\"robots\" content=\"index, follow\" />\n"
            "<link rel=\"alternate\" type=\"text/markdown\" href=\"llms.txt\" />|<h1>Demo</h1><p>Click: &lt;b&gt;</p>");
  p.showChrome = false;
  EXPECT_EQ(build(p, "SHOW_CHROME=@@QLY_SHOW_CHROME@@;"), "SHOW_CHROME=false;");
}

// The runtime is code, where "<" may be an operator, so only "</script" is rewritten, in any
// letter case and with its case kept. Inside a JavaScript string "<\/" means the same as "</". The
// next character is not looked at, so "</scripts" changes as well.
TEST(PlayerBuilder, RuntimeCannotCloseItsElement) {
  struct Case {
    std::string runtime;
    std::string out;
  } cases[] = {
      {"", ""},
      {"var s='</ScRiPt>';", "var s='<\\/ScRiPt>';"},
      {"</script</SCRIPT></script", "<\\/script<\\/SCRIPT><\\/script"},
      {"<</script>", "<<\\/script>"},
      {"</scrip", "</scrip"},
      {"</scripts", "<\\/scripts"},
      {"< /script </ script", "< /script </ script"},
      {"if (a</b) x='<script>'", "if (a</b) x='<script>'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_player_html(sample(), "<script type=\"text/plain\">@@QLY_RUNTIME@@</script>", c.runtime, kId),
              "<script type=\"text/plain\">" + c.out + "</script>")
        << c.runtime;
}

TEST(PlayerBuilder, CompiledInShellFillsEveryToken) {
  // Both the switch and the transcript are set, since the head links and the transcript section
  // checked below need them.
  PlayerParams p = sample();
  p.indexable = true;
  p.transcriptMd = "# A demo";
  p.fontFamily = "'Times New Roman'";
  const std::string page = build_player_html(p);
  EXPECT_EQ(page.find("@@QLY_"), std::string::npos);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  // The macro is joined to its neighbours by the compiler, so it must be a string literal.
  EXPECT_NE(page.find("<meta name=\"qly-player\" content=\"" QLY_PLAYER_ID "\" />"), std::string::npos);
  EXPECT_NE(page.find("script-src 'unsafe-inline' 'self' " + settings::player_hosting_origin() + ";"), std::string::npos);
  EXPECT_EQ(page.find("%PLAYER_HOSTING_ORIGIN%"), std::string::npos);
  EXPECT_NE(page.find("\n<meta name=\"robots\" content=\"index, follow\" />\n<link rel=\"alternate\""), std::string::npos);
  EXPECT_NE(page.find("<h1>A demo</h1></section>"), std::string::npos);
  EXPECT_NE(page.find("<body style=\"--demo-font: 'Times New Roman';\">"), std::string::npos);
  EXPECT_NE(page.find("const SHOW_CHROME=true;const VIEWER_FULL_BLEED=true;const TITLE_PAGE={\"enabled\":true};"),
            std::string::npos);
  // The payload is inert text of its own element, no longer a literal of the boot script; it comes
  // after the boot script (which reads it as it is parsed) and ends the body.
  EXPECT_NE(page.find("</script>\n<template id=\"demoPayload\">" + p.payloadB64 + "</template>\n</body>"),
            std::string::npos);
  // First and last match are the same place only if the payload occurs once; the check above has
  // already shown that it occurs.
  EXPECT_EQ(page.find(p.payloadB64), page.rfind(p.payloadB64));
  // The four Inter faces are inlined in the first style element.
  const std::string head = page.substr(0, page.find("</style>"));
  // Each search starts one past the last match, so no face is counted twice.
  size_t faces = 0;
  for (size_t at = head.find("data:font/woff2;base64,"); at != std::string::npos;
       at = head.find("data:font/woff2;base64,", at + 1))
    ++faces;
  EXPECT_EQ(faces, 4u);
}
