#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "verbalo/VerbaloManager.h"

// Language texts of the periphery's windows. `texts` may be null: a plain text then shows as
// its key, a text with placeholders as its built-in English form.

// The text of `key`; a caption is cut at its first line break (toolbar texts carry a second
// line).
std::string Periphery_Text(const CVerbaloManager* texts, std::string_view key, bool caption = false);
// The text of `key` filled with `args` through the checked substituter, or `builtin` filled
// the same way when the file's text lacks or has other placeholders.
std::string Periphery_FormattedText(const CVerbaloManager* texts, std::string_view key, uint32_t flags,
                                    std::string_view builtin, std::initializer_list<CVerbaloArg> args);
