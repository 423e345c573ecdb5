#pragma once
// The parts of a multipart/form-data body, as views into the body.
#include <string>
#include <string_view>
#include <vector>

namespace tikro::api {

// One part of a multipart/form-data body. The server splits such bodies
// into their parts; the content points into the body and is owned, like the
// body, by whoever built the request.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string_view content;
};

// The parts of a multipart/form-data body under that Content-Type, each
// content a view into `body`. Empty when the type is another one or the
// body is not well formed (no boundary, a part without its closing line).
std::vector<FormPart> parse_form_parts(std::string_view content_type, std::string_view body);

}  // namespace tikro::api
