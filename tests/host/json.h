// SPDX-License-Identifier: MIT
// A small JSON reader for the tests: enough to parse what slhost writes and
// to refuse what is not JSON.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json {

// A recursive-descent reader turns JSON text into a tree of these nodes, which tests then query by
// key or index. The free function parse makes a Parser over the text, and one cursor moves forward
// through it while value calls itself for nested items and fills the node it is given. A refusal
// travels up as false and may leave the node partly filled. The node must be fresh, because null
// and false set no payload and rely on the defaults here. The kind tells which payload field holds
// the result.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } eKind = Kind::Null;
    bool b = false;
    double d = 0;
    std::string s;
    std::vector<Value> v;
    std::map<std::string, Value> m;

    // A missing key, or a node that is no object, gives one shared Null node instead of inserting
    // anything. The reference therefore stays valid, and lookups can be chained through absent
    // levels.
    const Value &operator[](const std::string &sKey) const {
        static const Value kNull;
        auto it = m.find(sKey);
        return it == m.end() ? kNull : it->second;
    }
    // Tells a key that is present with the value null from one that is absent; the index operator
    // gives a Null node for both.
    bool has(const std::string &sKey) const { return m.count(sKey) != 0; }
    // Numbers are kept as doubles, so the cast drops a fraction toward zero (2.9 gives 2) and
    // whole numbers are exact up to 2^53.
    int64_t i() const { return static_cast<int64_t>(d); }
};

class Parser {
  public:
    explicit Parser(const std::string &s) : s_(s) {}

    // The whole text must be one value.
    bool parse(Value *px) {
        bool bOk = value(px);
        blanks();
        // Anything but blanks after the value is refused: for "1 2" the cursor stops at 2 while
        // the size is 3.
        return bOk && i_ == s_.size();
    }

  private:
    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    // Moves the cursor only on a full match, so that value can try one literal after another from
    // the same place.
    bool word(const char *pc) {
        std::string sWord(pc);
        if (s_.compare(i_, sWord.size(), sWord) != 0)
            return false;
        i_ += sWord.size();
        return true;
    }
    // Appends the decoded text to *ps, starting at the opening quote and ending just past the
    // closing one.
    bool string(std::string *ps) {
        if (i_ >= s_.size() || s_[i_] != '"')
            return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            // Without the unsigned type, bytes of 0x80 and up could be negative and fail the
            // control-byte test below, which would refuse UTF-8 text.
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c < 0x20)
                return false;
            if (c != '\\') {
                *ps += static_cast<char>(c);
                ++i_;
                continue;
            }
            if (++i_ >= s_.size())
                return false;
            char e = s_[i_++];
            switch (e) {
                case '"':
                    *ps += '"';
                    break;
                case '\\':
                    *ps += '\\';
                    break;
                case '/':
                    *ps += '/';
                    break;
                case 'b':
                    *ps += '\b';
                    break;
                case 'f':
                    *ps += '\f';
                    break;
                case 'n':
                    *ps += '\n';
                    break;
                case 'r':
                    *ps += '\r';
                    break;
                case 't':
                    *ps += '\t';
                    break;
                case 'u': {
                    if (i_ + 4 > s_.size())
                        return false;
                    unsigned un = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
                    i_ += 4;
                    // The code becomes one, two or three UTF-8 bytes by its size. For 00e9 the
                    // middle branch gives C3 A9; for 20ac the last gives E2 82 AC.
                    if (un < 0x80) {
                        *ps += static_cast<char>(un);
                    } else if (un < 0x800) {
                        *ps += static_cast<char>(0xC0 | (un >> 6));
                        *ps += static_cast<char>(0x80 | (un & 0x3F));
                    } else {
                        *ps += static_cast<char>(0xE0 | (un >> 12));
                        *ps += static_cast<char>(0x80 | ((un >> 6) & 0x3F));
                        *ps += static_cast<char>(0x80 | (un & 0x3F));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        // The loop also ends when the text runs out, which means that the closing quote never
        // came.
        if (i_ >= s_.size())
            return false;
        ++i_;
        return true;
    }
    bool value(Value *px) {
        blanks();
        if (i_ >= s_.size())
            return false;
        char c = s_[i_];
        if (c == '{') {
            px->eKind = Value::Kind::Object;
            ++i_;
            blanks();
            if (i_ < s_.size() && s_[i_] == '}')
                return ++i_, true;
            // Each round needs a key, so a comma right before the closing brace is refused.
            for (;;) {
                blanks();
                std::string sKey;
                if (!string(&sKey))
                    return false;
                blanks();
                if (i_ >= s_.size() || s_[i_++] != ':')
                    return false;
                if (!value(&px->m[sKey]))
                    return false;
                blanks();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return i_ < s_.size() && s_[i_++] == '}';
            }
        }
        if (c == '[') {
            px->eKind = Value::Kind::Array;
            ++i_;
            blanks();
            if (i_ < s_.size() && s_[i_] == ']')
                return ++i_, true;
            for (;;) {
                // The element is parsed in place. The pointer to it holds during the nested call,
                // since this vector grows again only after that call returns.
                px->v.emplace_back();
                if (!value(&px->v.back()))
                    return false;
                blanks();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return i_ < s_.size() && s_[i_++] == ']';
            }
        }
        if (c == '"') {
            px->eKind = Value::Kind::String;
            return string(&px->s);
        }
        if (word("true")) {
            px->eKind = Value::Kind::Bool;
            px->b = true;
            return true;
        }
        if (word("false")) {
            px->eKind = Value::Kind::Bool;
            return true;
        }
        if (word("null"))
            return true;
        size_t unStart = i_;
        if (i_ < s_.size() && s_[i_] == '-')
            ++i_;
        while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E' ||
                                  s_[i_] == '+' || s_[i_] == '-'))
            ++i_;
        // No number character was taken, so the byte starts no JSON value; this also refuses
        // "[1,]", where the cursor stands on the bracket.
        if (i_ == unStart)
            return false;
        px->eKind = Value::Kind::Number;
        px->d = std::stod(s_.substr(unStart, i_ - unStart));
        return true;
    }

    // A reference, not a copy: the text must outlive the parser, as it does in the free function
    // below.
    const std::string &s_;
    size_t i_ = 0;
};

inline bool parse(const std::string &s, Value *px) {
    return Parser(s).parse(px);
}

}  // namespace json
