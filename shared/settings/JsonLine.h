// One line of JSON, read and written: what the journals (finished
// recordings, archive) and the day logs hold. A small reader of our own
// (objects, arrays, strings, numbers, true/false/null; 16 levels at most),
// strict about what makes up a whole value, so a torn or foreign line is
// told apart; numbers are read locale-free.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirel {

struct JsonValue {
    enum Kind { Null, Bool, Num, Str, Arr, Obj } K = Null;
    double N = 0;                  // Num (and Bool: 1 or 0)
    std::string S;                 // Str; Num: the number as written
    std::vector<JsonValue> A;      // Arr
    std::vector<std::string> Keys; // Obj: the names in order (a pair would need the type complete)
    std::vector<JsonValue> Values; // Obj: Keys[i]'s value at i
    // Obj: the value of key (the first of that name), or nullptr.
    const JsonValue* Get(std::string_view key) const;
};

// The value that makes up the whole of text (blanks around it allowed);
// nullopt when it is not one.
std::optional<JsonValue> ParseJson(std::string_view text);
// Obj's number or string under key (nullopt / empty when missing or another kind).
std::optional<double> JsonNumber(const JsonValue& o, std::string_view key);
std::string JsonString(const JsonValue& o, std::string_view key);

// text as a JSON string (with its quotes); UTF-8 bytes go as they are.
std::string JsonQuote(std::string_view text);
// One line holding a flat JSON object; values keep their text (strings
// unescaped, numbers as written, true/false/null as words). False for
// anything else (torn, nested, junk).
bool ParseFlatJson(std::string_view line, std::map<std::string, std::string>& fields);

} // namespace mirel
