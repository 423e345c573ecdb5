#pragma once
// QR codes as PNG data URIs: error correction M, automatic version, 10
// pixels per module and a quiet zone of 4 modules, black on white.
#include <string>
#include <string_view>

namespace tikro::security {

// "data:image/png;base64," + standard base64 of the PNG. Throws
// std::length_error when the text does not fit in the largest QR version,
// std::runtime_error when the encoder fails otherwise.
std::string text_qr_data_uri(std::string_view text);

// The PNG image alone.
std::string text_qr_png(std::string_view text);

}  // namespace tikro::security
