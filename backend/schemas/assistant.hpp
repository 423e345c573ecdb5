#pragma once
// Request records of the assistant's API (unknown members refused).
#include "backend/schemas/validation.hpp"

namespace tikro::schemas {

// AiGoogleStart: consent (boolean, false when absent: refused by the service).
extern const RecordSchema kAiGoogleStart;
// AiGoogleVerify: code, exactly six decimal digits.
extern const RecordSchema kAiGoogleVerify;
// AiMessageCreate: message, trimmed, 1 to 2,000 code points.
extern const RecordSchema kAiMessageCreate;

}  // namespace tikro::schemas
