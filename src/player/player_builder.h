// The one producer of player pages: fills the compiled-in player shell from PlayerParams.
#pragma once

#include "core/json_text.h"

#include "player/player_params.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qly {

// The finished page. Throws CommandError with the message the page shows ("The demo payload was not
// valid base64." and the like). Pure: touches no shared state, safe on any thread.
std::string build_player_html(const PlayerParams& p);

// The same with the template, the runtime and the player id given (tests and benchmarks).
std::string build_player_html(const PlayerParams& p, std::string_view shell, std::string_view runtime,
                              std::string_view player_id);

// The finished page as its parts in order, for a writer that takes them one after another: the
// payload (hundreds of megabytes) is not copied into a page of its own. The parts point into `p`,
// which must outlive the page.
class PlayerPage {
 public:
  const std::vector<std::string_view>& parts() const { return parts_; }
  std::size_t size() const { return size_; }
  std::string text() const;

 private:
  friend std::unique_ptr<PlayerPage> build_player_page(const PlayerParams&, std::string_view, std::string_view,
                                                       std::string_view);
  void add(std::string_view part) {
    parts_.push_back(part);
    size_ += part.size();
  }
  std::array<std::string, 10> owned_;  // the escaped texts the parts point into
  std::vector<std::string_view> parts_;
  std::size_t size_ = 0;
};
std::unique_ptr<PlayerPage> build_player_page(const PlayerParams& p);
std::unique_ptr<PlayerPage> build_player_page(const PlayerParams& p, std::string_view shell, std::string_view runtime,
                                              std::string_view player_id);

// Every "<" written "\u003c": safe inside an inline script, same value for a JSON text.
std::string escape_script_close(std::string_view text);


// Keeps letters, digits, blanks, "-", "_", ",", "." and "'"; an empty result is "Inter".
std::string filter_font_family(std::string_view font);

// The hidden transcript: "# " lines as h1, "## " lines as h2, other lines as p, text escaped.
std::string render_transcript_html(std::string_view markdown);

// The compiled-in shell (with the hosting origin filled in) and runtime.
std::string_view player_shell_template();
std::string_view player_runtime_text();

}  // namespace qly
