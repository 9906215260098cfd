#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/DateTime.h"
#include "lists/ListDateTime.h"

class CVerbaloManager;

// Cell texts shared by the three lists.

// The date-time text, put between "[" and "]" when the time flag is 0.
std::string ListCell_TimeText(const COleDateTime& time, int timeFlag, const CListDateTimeFormat& format);
// The text of a type by index; a negative index or one past the texts shows the number.
std::string ListCell_TypeText(int type, const std::vector<std::string>& texts);
// Empty for -1 (a device-wide row); else channel + base.
std::string ListCell_ChannelText(int channel, int base);

// The texts of the keys prefix0 .. prefix<keys-1>, indexed by key: a key the file lacks or
// leaves empty stays an empty text at its own index, so one missing key never shifts the later
// ones. With `keepAll` every key has its place; otherwise the list ends after the last key the
// file has (later types show their number).
std::vector<std::string> ListTexts_ReadByKey(const CVerbaloManager& texts, std::string_view prefix, int keys,
                                             bool keepAll);
