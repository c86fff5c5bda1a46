/*
 * Builds the HTML page of a demo player by filling the @@QLY_...@@ tokens of a shell template.
 * Input is checked first: the payload must use the base64 alphabet and four texts must be JSON, or
 * a CommandError is thrown. Each value is then escaped or filtered for the place it lands in
 * (script, JSON, CSS font list or HTML), and the page is assembled as a sequence of parts that
 * text() joins. The shell and runtime come from embedded assets prepared once per process; the
 * overloads taking them as arguments do the actual work.
 */
#include "player/player_builder.h"

#include "common/utf8.h"
#include "core/embedded.h"
#include "core/json_text.h"
#include "core/settings.h"
#include "qly_build_ids.h"

#include <glib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <utility>

namespace qly::embedded {
extern const EmbeddedFile player_assets[];
extern const std::size_t player_assets_count;
}  // namespace qly::embedded

namespace qly {

namespace {

constexpr std::string_view kOpener = "@@QLY_";
constexpr std::string_view kCloser = "@@";

bool base64_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// The payload is usually the bulk of the page, so it is checked sixteen bytes at a time.
bool base64_alphabet_only(std::string_view s) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  // x - lo <= hi - lo, unsigned: min(x - lo, span) == x - lo.
  auto in_range = [](__m128i v, char lo, char hi) {
    // A byte below lo wraps round to a large offset and fails: for 'A'..'Z', '@' gives 255, and
    // min(255, 25) is not 255, while 'C' gives 2 and passes. SSE2 has no unsigned byte comparison,
    // hence the detour over min.
    const __m128i off = _mm_sub_epi8(v, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8(static_cast<char>(hi - lo))), off);
  };
  constexpr size_t kBlock = 4096;
  while (i + 16 <= n) {
    // Failures are gathered in bad and tested once per block, which keeps the inner loop free of
    // branches. For 5000 bytes the blocks are 4096 and 896, and the last 8 bytes fall to the loop
    // below.
    const size_t end = (n - i) / 16 * 16 < kBlock ? i + (n - i) / 16 * 16 : i + kBlock;
    __m128i bad = _mm_setzero_si128();
    for (; i < end; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      __m128i ok = _mm_or_si128(in_range(v, 'A', 'Z'), in_range(v, 'a', 'z'));
      ok = _mm_or_si128(ok, in_range(v, '/', '9'));  // "/" and the digits
      ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
      ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
      bad = _mm_or_si128(bad, _mm_andnot_si128(ok, _mm_set1_epi8(-1)));
    }
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
#endif
  // Handles the tail shorter than 16 bytes, or the whole text when SSE2 is not available.
  for (; i < n; ++i)
    if (!base64_byte(d[i])) return false;
  return true;
}

// Folds ASCII letters only, independent of the locale, which is how HTML matches tag names.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "</script" in any letter case becomes "<\/script", so the runtime cannot end its own element.
std::string escape_runtime(std::string_view runtime) {
  std::string out;
  out.reserve(runtime.size());
  size_t pos = 0;
  for (;;) {
    // Near the end of the text substr yields fewer than six characters, which the length test in
    // ascii_iequal rejects.
    size_t lt = runtime.find("</", pos);
    while (lt != std::string_view::npos && !ascii_iequal(runtime.substr(lt + 2, 6), "script"))
      lt = runtime.find("</", lt + 1);
    if (lt == std::string_view::npos) {
      out.append(runtime.substr(pos));
      return out;
    }
    out.append(runtime.substr(pos, lt - pos));
    // In a JavaScript string or regular expression "\/" means the same as "/", so the runtime
    // behaves as before. The six letters are copied in their own case, and pos moves past all
    // eight characters.
    out.append("<\\/");
    out.append(runtime.substr(lt + 2, 6));
    pos = lt + 8;
  }
}

std::string escape_html_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A lone surrogate escape (the page's JSON.stringify writes one for half an emoji) is valid in the
// page's script; it is read as U+FFFD here, where the strict reader would refuse it.
bool valid_json(std::string_view text) {
  // Most texts pass here without a copy. The repaired copy serves only for the check; the page
  // gets the original text. If nothing was replaced, a second parse could not end differently.
  if (json::accept(text.begin(), text.end())) return true;
  std::string copy(text);
  return replace_lone_surrogate_escapes(copy) != 0 && json::accept(copy);
}

}  // namespace

std::string escape_script_close(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t pos = 0;
  for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', pos)) {
    out.append(text.substr(pos, lt - pos));
    out.append("\\u003c");
    pos = lt + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// An allow-list for a value that goes into the page as it is. Double quotes, semicolons, braces
// and angle brackets are dropped, so "Fira;}Code" becomes "FiraCode". The result is never empty.
std::string filter_font_family(std::string_view font) {
  std::string out;
  out.reserve(font.size());
  const char* p = font.data();
  const char* end = p + font.size();
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == ' ' || b == '-' ||
          b == '_' || b == ',' || b == '.' || b == '\'')
        out += static_cast<char>(b);
      ++p;
      continue;
    }
    // The two error values stand for an invalid sequence and for one cut off by the end of the
    // text. g_utf8_next_char trusts the lead byte, so it may run only after this check.
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;  // not UTF-8: dropped byte by byte
      continue;
    }
    const char* next = g_utf8_next_char(p);
    const GUnicodeType t = g_unichar_type(c);
    // Letters and digits of any script, with the combining signs that some scripts write letters with.
    if (g_unichar_isalnum(c) || t == G_UNICODE_SPACING_MARK || t == G_UNICODE_NON_SPACING_MARK)
      out.append(p, next);
    p = next;
  }
  if (out.empty()) out = "Inter";
  return out;
}

// Handles a small part of Markdown line by line: "# " and "## " make headings, and any other line
// that is not blank becomes its own paragraph, "### x" included. Lines are trimmed first, so an
// indented "# " still counts as a heading.
std::string render_transcript_html(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size() + 256);
  size_t pos = 0;
  for (;;) {
    const size_t nl = markdown.find('\n', pos);
    const std::string_view line =
        trim_unicode_white_space(markdown.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (!line.empty()) {
      const char* tag = "p";
      std::string_view text = line;
      if (line.size() > 2 && line.substr(0, 3) == "## ") {
        tag = "h2";
        text = line.substr(3);
      } else if (line.substr(0, 2) == "# ") {
        tag = "h1";
        text = line.substr(2);
      }
      out += '<';
      out += tag;
      out += '>';
      out += escape_html_text(text);
      out += "</";
      out += tag;
      out += '>';
    }
    // Tested after the line is written, so a last line without a newline is not lost.
    if (nl == std::string_view::npos) return out;
    pos = nl + 1;
  }
}

std::unique_ptr<PlayerPage> build_player_page(const PlayerParams& p, std::string_view shell, std::string_view runtime,
                                              std::string_view player_id) {
  // The payload is inserted without escaping; its alphabet holds no quote, '<' or backslash that
  // could end the surrounding text.
  if (!base64_alphabet_only(p.payloadB64)) throw CommandError("The demo payload was not valid base64.");

  // These four texts become script in the page; anything but JSON could run there.
  const std::pair<const std::string*, const char*> json_texts[] = {
      {&p.titlePageJson, "The demo's title page was not valid JSON."},
      {&p.completionStepJson, "The demo's completion step was not valid JSON."},
      {&p.checklistJson, "The demo's checklist was not valid JSON."},
      {&p.navSettingsJson, "The demo's navigation settings were not valid JSON."},
  };
  for (const auto& [text, message] : json_texts)
    if (!valid_json(*text)) throw CommandError(message);

  auto page = std::make_unique<PlayerPage>();
  // The derived texts live in the page object itself and so last as long as it does. All of them
  // must be filled before the table below is built, because the table holds views into them.
  auto& own = page->owned_;
  own[0] = escape_runtime(runtime);
  own[1] = escape_script_close(p.titlePageJson);
  own[2] = escape_script_close(p.completionStepJson);
  own[3] = escape_script_close(p.checklistJson);
  own[4] = escape_script_close(p.navSettingsJson);
  // The navigation texts arrive as plain strings, so they are first turned into quoted JSON
  // literals and then escaped like the other script values.
  own[5] = escape_script_close(json_string_literal(p.navPosition));
  own[6] = escape_script_close(json_string_literal(p.navBackText));
  own[7] = escape_script_close(json_string_literal(p.navNextText));
  own[8] = filter_font_family(p.fontFamily);
  own[9] = p.indexable ? render_transcript_html(p.transcriptMd) : std::string();
  const std::string_view index_head =
      p.indexable ? std::string_view("<meta name=\"robots\" content=\"index, follow\" />\n"
                                     "<link rel=\"alternate\" type=\"text/markdown\" href=\"llms.txt\" />")
                  : std::string_view("<meta name=\"robots\" content=\"noindex, nofollow\" />");

  // Maps token names to values. The array size is fixed at 14, so it has to grow along with a new
  // row. A token in the shell without a row here is an error, while a row that the shell does not
  // use has no effect.
  const std::array<std::pair<std::string_view, std::string_view>, 14> table{{
      {"RUNTIME", own[0]},
      {"INDEX_HEAD", index_head},
      {"TRANSCRIPT", own[9]},
      {"SHOW_CHROME", p.showChrome ? "true" : "false"},
      {"TITLE_PAGE", own[1]},
      {"COMPLETION_STEP", own[2]},
      {"CHECKLIST", own[3]},
      {"NAV_SETTINGS", own[4]},
      {"NAV_POSITION", own[5]},
      {"NAV_BACK_TEXT", own[6]},
      {"NAV_NEXT_TEXT", own[7]},
      {"FONT_FAMILY", own[8]},
      {"PAYLOAD_B64", p.payloadB64},
      {"PLAYER_ID", player_id},
  }};

  size_t pos = 0;
  for (;;) {
    // The search runs over the shell only, never over inserted values, so a demo text that
    // contains "@@QLY_" stays plain text. For "a@@QLY_PLAYER_ID@@b", open is 1, the name spans 7
    // to 16, and pos continues at 18.
    const size_t open = shell.find(kOpener, pos);
    if (open == std::string_view::npos) {
      page->add(shell.substr(pos));
      return page;
    }
    page->add(shell.substr(pos, open - pos));
    const size_t name_at = open + kOpener.size();
    const size_t close = shell.find(kCloser, name_at);
    if (close == std::string_view::npos) throw CommandError("The player shell has an unterminated @@QLY_ token.");
    const std::string_view name = shell.substr(name_at, close - name_at);
    const std::string_view* value = nullptr;
    for (const auto& entry : table)
      if (entry.first == name) value = &entry.second;
    if (!value) throw CommandError("The player shell has no value for @@QLY_" + std::string(name) + "@@.");
    page->add(*value);
    pos = close + kCloser.size();
  }
}

std::string PlayerPage::text() const {
  std::string out;
  out.reserve(size_);
  for (std::string_view part : parts_) out.append(part);
  return out;
}

std::string build_player_html(const PlayerParams& p, std::string_view shell, std::string_view runtime,
                              std::string_view player_id) {
  // text() copies the parts into a string of its own, so the temporary page may end with this
  // statement.
  return build_player_page(p, shell, runtime, player_id)->text();
}

// The text is extracted on the first call and kept until the program exits, so the returned view
// stays valid. It is empty when no asset has that key.
std::string_view player_runtime_text() {
  static const std::string text = [] {
    for (size_t i = 0; i < embedded::player_assets_count; ++i)
      if (std::strcmp(embedded::player_assets[i].key, "/runtime.js") == 0)
        return embedded::contents(embedded::player_assets[i]);
    return std::string();
  }();
  return text;
}

std::string_view player_shell_template() {
  // The hosting origin is a setting of the build; it stands in the security policy of every page.
  static const std::string text = [] {
    std::string shell;
    for (size_t i = 0; i < embedded::player_assets_count; ++i)
      if (std::strcmp(embedded::player_assets[i].key, "/player-shell.html") == 0)
        shell = embedded::contents(embedded::player_assets[i]);
    const std::string marker = "%PLAYER_HOSTING_ORIGIN%";
    // Escaped once here, because the origin is placed in HTML for each marker found.
    const std::string origin = escape_html_text(settings::player_hosting_origin());
    std::string out;
    out.reserve(shell.size() + 256);
    size_t pos = 0;
    // The search resumes after each marker in the source, so the inserted origin is not scanned.
    for (size_t at = shell.find(marker); at != std::string::npos; at = shell.find(marker, pos)) {
      out.append(shell, pos, at - pos);
      out += origin;
      pos = at + marker.size();
    }
    out.append(shell, pos);
    return out;
  }();
  return text;
}

std::string build_player_html(const PlayerParams& p) {
  return build_player_html(p, player_shell_template(), player_runtime_text(), QLY_PLAYER_ID);
}

// The shell and runtime texts are function-local statics, so views into them outlast the call.
std::unique_ptr<PlayerPage> build_player_page(const PlayerParams& p) {
  return build_player_page(p, player_shell_template(), player_runtime_text(), QLY_PLAYER_ID);
}

}  // namespace qly
