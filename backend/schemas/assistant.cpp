/*
 * Defines the assistant's three request records, each refusing unlisted members: a consent flag
 * defaulting to false, a code of exactly six decimal digits, and a trimmed message limited to 2000
 * characters.
 */
#include "backend/schemas/assistant.hpp"

namespace tikro::schemas {

const RecordSchema kAiGoogleStart{"AiGoogleStart", {bool_field("consent").optional(false)},
                                  RecordOptions{.forbid_extra = true}};

const RecordSchema kAiGoogleVerify{"AiGoogleVerify", {string_field("code").pattern("[0-9]{6}")},
                                   RecordOptions{.forbid_extra = true}};

const RecordSchema kAiMessageCreate{"AiMessageCreate",
                                    {string_field("message").trim().min_length(1).max_length(2000)},
                                    RecordOptions{.forbid_extra = true}};

}  // namespace tikro::schemas
