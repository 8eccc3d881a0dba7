// SPDX-License-Identifier: MIT
// A JSON object or array written member by member: the commas, the names
// and the strings' escapes in one place, for slhost's JSON stream.
#pragma once

#include <string>

namespace slhost {

// A JSON string literal, quotes included: the exact text where it is
// well-formed UTF-8 (JSON's standard escapes only), U+FFFD for each
// sequence that is not (output.cpp).
std::string jsonString(const std::string &s);
// "NAME":STRING, and where s is not well-formed UTF-8 a member "hex" after
// it with its exact bytes (two hex digits each). An object has one such
// member at most.
std::string jsonMember(const std::string &sName, const std::string &s);

class JsonWriter {
  public:
    // An object ('{') or an array ('[').
    explicit JsonWriter(char cOpen = '{') : s_(1, cOpen), cClose_(cOpen == '[' ? ']' : '}') {}

    // A member whose value is already JSON (a number, null, an object).
    JsonWriter &raw(const char *pcName, const std::string &sJson) {
        comma();
        s_.append("\"").append(pcName).append("\":").append(sJson);
        return *this;
    }
    JsonWriter &number(const char *pcName, long long n) { return raw(pcName, std::to_string(n)); }
    // A string member; text that is not well-formed UTF-8 gets a "hex"
    // member after it (jsonMember: one such member an object).
    JsonWriter &text(const char *pcName, const std::string &s) {
        comma();
        s_.append(jsonMember(pcName, s));
        return *this;
    }
    // A string member without "hex", or null where there is none.
    JsonWriter &string(const char *pcName, const std::string *ps) {
        return raw(pcName, ps != nullptr ? jsonString(*ps) : "null");
    }
    // An array's element, already JSON.
    JsonWriter &item(const std::string &sJson) {
        comma();
        s_.append(sJson);
        return *this;
    }
    std::string str() const { return s_ + cClose_; }

  private:
    void comma() {
        if (s_.size() > 1)
            s_ += ',';
    }
    std::string s_;
    char cClose_;
};

// An array of the JSON that fn makes of each element of v.
template <class Range, class Fn>
std::string jsonArray(const Range &v, Fn fn) {
    JsonWriter x('[');
    for (const auto &e : v)
        x.item(fn(e));
    return x.str();
}

// The texts joined with sSeparator between them.
template <class Range, class Fn>
std::string joined(const Range &v, const char *pcSeparator, Fn fn) {
    std::string s;
    for (const auto &e : v)
        s.append(s.empty() ? "" : pcSeparator).append(fn(e));
    return s;
}

}  // namespace slhost
