// Text from other clients' window properties is untrusted bytes; the rest of the program wants UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qly::x11 {

// Valid UTF-8 stays as it is; each byte that does not start a well-formed sequence (overlong forms,
// surrogates and code points above U+10FFFF included) becomes U+FFFD. A NUL ends the text.
std::string sanitize_utf8(std::string_view bytes);

// ISO 8859-1, the encoding of the STRING property type, to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace qly::x11
