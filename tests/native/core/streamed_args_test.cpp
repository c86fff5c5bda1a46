/*
 * Holds StreamedArgs to the answers of an ordinary JSON tree. For each text one helper reads the
 * argument through StreamedArgs and a reference helper reads it from the parsed tree; both return
 * "ok:" with the value or "err:" with the message, and the two strings must be equal. The expected
 * results are thus computed, not written out, and a new case needs only its text.
 */
#include "core/streamed_args.h"

#include <gtest/gtest.h>

using namespace qly;

namespace {

// The JSON reader's answer, from a parsed tree, for a string key ...
std::string reference_string(const Args& a, const char* key) {
  try {
    return "ok:" + a.required<std::string>(key);
  } catch (const ArgError& e) {
    return std::string("err:") + e.what();
  }
}

// ... for an array: `element` gives {true, an element's text} or {false, the error}.
template <typename Element>
std::string reference_array(const Args& a, const char* key, Element element) try {
  // object() can throw for text that is not valid JSON; the handler around the whole function
  // turns that into an "err:" answer.
  const json& o = a.object();
  auto it = o.find(key);
  if (it == o.end() || it->is_null())
    return "err:" + a.error(key, "command " + a.command() + " missing required key " + key);
  if (!it->is_array()) return "err:" + a.error(key, "invalid type: " + describe_json_value(*it) + ", expected a sequence");
  std::string out = "ok:";
  for (const auto& e : *it) {
    auto [ok, part] = element(e);
    // One bad element replaces the whole answer, so the part collected before it is dropped.
    if (!ok) return "err:" + a.error(key, part);
    out += part;
  }
  return out;
} catch (const ArgError& e) {
  return std::string("err:") + e.what();
}

// ... a byte array: each element as the dispatcher converts a u8.
std::string reference_bytes(const Args& a, const char* key) {
  return reference_array(a, key, [](const json& e) -> std::pair<bool, std::string> {
    // Integers out of range and other types get different messages: 256 is an invalid value, 2.0
    // an invalid type. Unsigned numbers are compared as unsigned, since a large one would not fit
    // int64_t.
    bool integer = e.is_number_integer();
    bool fits = integer && (e.is_number_unsigned() ? e.get<uint64_t>() <= 255 : e.get<int64_t>() >= 0 && e.get<int64_t>() <= 255);
    // The comma after each number keeps [1,23] and [12,3] apart in the compared text.
    if (fits) return {true, std::to_string(e.get<int64_t>()) + ","};
    return {false, std::string(integer ? "invalid value: " : "invalid type: ") + describe_json_value(e) + ", expected u8"};
  });
}

// ... and an array of strings, read as their joined text.
std::string reference_joined(const Args& a, const char* key) {
  return reference_array(a, key, [](const json& e) -> std::pair<bool, std::string> {
    if (!e.is_string()) return {false, "invalid type: " + describe_json_value(e) + ", expected a string"};
    return {true, e.get<std::string>()};
  });
}

std::string streamed_joined(const Args& a) {
  StreamedArgs in(a);
  // Destinations are named before read(), which fills them through the returned references in one
  // pass over the text.
  auto& text = in.joined("parts");
  try {
    in.read();
  } catch (const ArgError& e) {
    return std::string("err:") + e.what();
  }
  return "ok:" + text;
}

std::string streamed(const Args& a, bool bytes) {
  StreamedArgs in(a);
  // Only the destination under test is registered; the other pointer stays null and later selects
  // the form of the result.
  std::string* path = bytes ? nullptr : &in.string("path");
  std::vector<std::uint8_t>* data = bytes ? &in.bytes("bytes") : nullptr;
  try {
    in.read();
  } catch (const ArgError& e) {
    return std::string("err:") + e.what();
  }
  if (path) return "ok:" + *path;
  std::string out = "ok:";
  for (auto v : *data) out += std::to_string(v) + ",";
  return out;
}

// The quick reader for the page's usual shape and the general streaming reader behind it must
// answer exactly as a JSON tree would, whatever the text.
TEST(StreamedArgs, AnswersAsTheJsonReaderDoes) {
  // A fault after the wanted value still counts: with text trailing the closing brace, the reader
  // has "x" already but must report an error. A path inside another object must not be taken for
  // the argument, while a key spelled with an escape must be recognised. Literals are split after
  // \x9f because a following "e" would be read as another hex digit.
  const char* string_cases[] = {
      R"({"path":"/home/a/demo.qly"})",
      R"( { "path" : "x" } )",
      R"({"path":"a\/b\\c\"d\u00e9\ud83c\udfac\n\t\b\f\r"})",
      R"({"path":"a\u0000b"})",
      "{\"path\":\"Gr\xc3\xbc\xc3\x9f""e \xf0\x9f\x8e\xac\"}",
      R"({"path":"x","path":"y"})",
      R"({"pa\u0074h":"escaped key"})",
      R"({"other":{"path":1},"path":"nested keys are not arguments"})",
      R"({"path":"\ud800"})",
      R"({"path":"\udc00x"})",
      R"({"path":"\x"})",
      "{\"path\":\"literal\ttab\"}",
      "{\"path\":\"\xff\"}",
      "{\"path\":\"\xed\xa0\x80\"}",
      R"({"path":"x"} trailing)",
      R"({"path":"x",})",
      R"({"path":"unterminated)",
      R"({"path":5})",
      R"({"path":null})",
      R"({"path":["x"]})",
      R"(["path","x"])",
      R"("path")",
      "",
  };
  for (const char* text : string_cases) {
    Args a("load_qly_file", text);
    EXPECT_EQ(streamed(a, false), reference_string(a, "path")) << text;
  }

  // With a repeated key the later value replaces the earlier one, so a second array must not be
  // appended to the first. The 300 under "extra" is not an element of bytes and must not be held
  // to the u8 range. -0 is a valid integer, but 01 and a comma before the bracket are not valid
  // JSON.
  const char* byte_cases[] = {
      R"({"bytes":[81,76,89,80,1,0,255]})",
      R"({"bytes":[]})",
      R"({ "bytes" : [ 1 , 2 ,3 ] })",
      "{\"bytes\":[1,\n2,\t3]}",
      R"({"bytes":[1],"extra":[300]})",
      R"({"bytes":[],"bytes":[7]})",
      R"({"bytes":[-0]})",
      R"({"bytes":[01]})",
      R"({"bytes":[1,]})",
      R"({"bytes":[1e2]})",
      R"({"bytes":[2.0]})",
      R"({"bytes":[256]})",
      R"({"bytes":[1000]})",
      R"({"bytes":[18446744073709551616]})",
      R"({"bytes":[-5]})",
      R"({"bytes":[1,"2"]})",
      R"({"bytes":[{}]})",
      R"({"bytes":[1,2)",
      R"({"bytes":"AQID"})",
      R"({"bytes":true})",
  };
  for (const char* text : byte_cases) {
    Args a("decode_qly_bytes", text);
    EXPECT_EQ(streamed(a, true), reference_bytes(a, "bytes")) << text;
  }

  // Elements are joined with nothing between them: the first case's five parts form one JSON
  // document, and their inner escapes must be decoded exactly once. Wrong element types are
  // reported even after good ones, as in ["a",5].
  const char* joined_cases[] = {
      R"({"parts":["{\"steps\":","[{\"html\":\"<\\/script>\"}]",",\"assets\":","{}","}"]})",
      R"({"parts":[]})",
      R"({ "parts" : [ "a" , "b" ,"c" ] })",
      "{\"parts\":[\"Gr\xc3\xbc\xc3\x9f""e \",\"\\ud83c\\udfac\",\"\xf0\x9f\x8e\xac\"]}",
      R"({"parts":["a"],"parts":["b"]})",
      R"({"parts":["a"],"extra":[1]})",
      R"({"parts":["a",]})",
      R"({"parts":["a",5]})",
      R"({"parts":["a",["b"]]})",
      R"({"parts":["a",null]})",
      R"({"parts":"a"})",
      R"({"parts":null})",
      R"({"other":["a"]})",
      R"({"parts":["a","b")",
      R"({"parts":["\ud800"]})",
  };
  for (const char* text : joined_cases) {
    // Built outside any try block, so bad text has to surface as an ArgError while the arguments
    // are read, where both helpers catch it.
    Args a("compress_payload", text);
    EXPECT_EQ(streamed_joined(a), reference_joined(a, "parts")) << text;
  }
}

}  // namespace
