// The twelve values from which the player page is built, and how a command reads them from its
// JSON arguments. Used by the export and publish commands.
#pragma once

#include "core/command.h"

#include <stdexcept>
#include <string>

namespace qly {

struct PlayerParams {
  bool showChrome = false;
  std::string titlePageJson;
  std::string completionStepJson;
  std::string checklistJson;
  std::string navSettingsJson;
  std::string navPosition;
  std::string navBackText;
  std::string navNextText;
  std::string fontFamily;
  std::string payloadB64;
  bool indexable = false;
  std::string transcriptMd;
};

// Why a value could not be read as PlayerParams; what() is the reason alone, in the JSON reader's
// wording ("missing field `showChrome`", "invalid type: null, expected a boolean", ...).
struct PlayerParamsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the object form (by field name) or the array form (by position). Throws PlayerParamsError.
PlayerParams parse_player_params(const json& value);
PlayerParams parse_player_params(json&& value);  // moves the texts out instead of copying them

// Reads the argument `key` of a command. Throws ArgError with the dispatcher's rejection text:
// "invalid args `params` for command `export_demo`: <reason>".
PlayerParams read_player_params(const Args& args, const char* key);

}  // namespace qly
