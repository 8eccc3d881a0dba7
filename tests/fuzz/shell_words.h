// SPDX-License-Identifier: MIT
// A splitter of shell command lines of the fuzzer's own: words and
// operators as a POSIX shell reads them, with quotes, escapes, command
// substitutions and comments. The fuzzer compares a command line's tokens
// with the shapes it accepts, so that a value can never change what the
// shell runs without the comparison seeing it.
#pragma once

#include <string>
#include <vector>

namespace shell {

struct Token {
    bool bOperator = false;
    std::string sRaw;                // as written
    std::string sValue;              // after quote removal (expansions kept as written)
    bool bExpands = false;           // holds a $ or ` outside single quotes
    bool bSingleQuotedOnly = false;  // every character came from inside '...'
};

// A text as one single-quoted word: a quote inside written as '\''.
inline std::string quoted(const std::string &s) {
    std::string sOut = "'";
    for (char c : s)
        sOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return sOut + "'";
}

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
inline bool isOperatorChar(char c) {
    return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')' || c == '\n';
}

// Reads a $( ... ) or ` ... ` from s[i] (at the $ or `), nesting and quotes
// respected; returns the index after it, or npos when it never ends.
inline size_t skipSubstitution(const std::string &s, size_t i) {
    if (s[i] == '`') {
        for (size_t j = i + 1; j < s.size(); ++j) {
            if (s[j] == '\\')
                ++j;
            else if (s[j] == '`')
                return j + 1;
        }
        return std::string::npos;
    }
    int nDepth = 0;
    for (size_t j = i + 1; j < s.size(); ++j) {
        char c = s[j];
        if (c == '\\') {
            ++j;
        } else if (c == '\'') {
            size_t k = s.find('\'', j + 1);
            if (k == std::string::npos)
                return std::string::npos;
            j = k;
        } else if (c == '"') {
            for (++j; j < s.size() && s[j] != '"'; ++j)
                if (s[j] == '\\')
                    ++j;
            if (j >= s.size())
                return std::string::npos;
        } else if (c == '(') {
            ++nDepth;
        } else if (c == ')') {
            if (--nDepth == 0)
                return j + 1;
        }
    }
    return std::string::npos;
}

// Splits a command line; false when a quote or substitution is left open.
inline bool split(const std::string &s, std::vector<Token> *pvTokens) {
    pvTokens->clear();
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (isOperatorChar(c)) {
            Token x;
            x.bOperator = true;
            x.sRaw = c;
            static const char *const kPairs[] = {"&&", "||", ";;", ">>", "<<", ">&", "<&", ">|"};
            for (const char *pc : kPairs)
                if (s.compare(i, 2, pc) == 0)
                    x.sRaw = pc;
            x.sValue = x.sRaw;
            i += x.sRaw.size();
            pvTokens->push_back(x);
            continue;
        }
        if (c == '#') {  // a comment, to the end of the line
            size_t j = s.find('\n', i);
            i = j == std::string::npos ? s.size() : j;
            continue;
        }
        Token x;
        x.bSingleQuotedOnly = true;
        size_t unStart = i;
        while (i < s.size() && !isBlank(s[i]) && !isOperatorChar(s[i])) {
            char d = s[i];
            if (d == '\'') {
                size_t j = s.find('\'', i + 1);
                if (j == std::string::npos)
                    return false;
                x.sValue += s.substr(i + 1, j - i - 1);
                i = j + 1;
            } else if (d == '"') {
                x.bSingleQuotedOnly = false;
                size_t j = i + 1;
                for (; j < s.size() && s[j] != '"'; ++j) {
                    if (s[j] == '\\' && j + 1 < s.size() &&
                        std::string("$`\"\\\n").find(s[j + 1]) != std::string::npos) {
                        x.sValue += s[++j];
                    } else if (s[j] == '$' || s[j] == '`') {
                        x.bExpands = true;
                        if (s[j] == '`' || (j + 1 < s.size() && s[j + 1] == '(')) {
                            size_t k = skipSubstitution(s, s[j] == '`' ? j : j);
                            if (k == std::string::npos)
                                return false;
                            x.sValue += s.substr(j, k - j);
                            j = k - 1;
                        } else {
                            x.sValue += s[j];
                        }
                    } else {
                        x.sValue += s[j];
                    }
                }
                if (j >= s.size())
                    return false;
                i = j + 1;
            } else if (d == '\\') {
                x.bSingleQuotedOnly = false;
                if (i + 1 < s.size())
                    x.sValue += s[i + 1];
                i += 2;
            } else if (d == '$' || d == '`') {
                x.bSingleQuotedOnly = false;
                x.bExpands = true;
                if (d == '`' || (i + 1 < s.size() && s[i + 1] == '(')) {
                    size_t k = skipSubstitution(s, i);
                    if (k == std::string::npos)
                        return false;
                    x.sValue += s.substr(i, k - i);
                    i = k;
                } else {
                    x.sValue += d;
                    ++i;
                }
            } else {
                x.bSingleQuotedOnly = false;
                x.sValue += d;
                ++i;
            }
        }
        x.sRaw = s.substr(unStart, i - unStart);
        pvTokens->push_back(x);
    }
    return true;
}

inline bool sameToken(const Token &a, const Token &b) {
    return a.bOperator == b.bOperator && a.sRaw == b.sRaw;
}

}  // namespace shell
