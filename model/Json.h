/*
 * A strict recursive-descent JSON reader that turns one document into a tree of JsonValue nodes.
 * Parse builds a reader over the text and skips white space, then calls Value, which looks at the
 * first character and hands off to Object, Array, String, Literal or Number. These members share
 * one cursor, `at_`, and each moves it past what it consumed. A failure records its reason through
 * Fail and returns false up the call chain, and Parse adds the offset where the reader stopped.
 */
#pragma once
// JSON for the documents the tools write and the files they read back: string literals that stay
// valid whatever bytes a device or a file name holds, and a strict reader (RFC 8259) for history
// lines and journals, which may have been cut or edited - one value, nothing around it but white
// space, no trailing commas, no leading zeros, valid escapes and UTF-8 only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/TextCodec.h"

namespace hr5 {

// `text` as a JSON string literal, quotes included. Bytes that are not valid UTF-8 become U+FFFD;
// C0 and C1 controls, DEL and the two line separators are escaped, so a document stays one line.
std::string JsonString(std::string_view text);

// A tagged node: only the field matching `kind` is filled. Object members sit in a std::map, so
// they come out sorted by key, and the reader rejects duplicates before they reach it.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Returns a pointer into `members`, which stays valid only while this value lives and its
    // members are not changed. Null when the key is absent, and also for any non-object value,
    // since its `members` is empty.
    const JsonValue* Find(const std::string& key) const {
        const auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
};

class JsonReader {
public:
    // The value, or none (with the reason in `error`) when `text` is not exactly one JSON document.
    static std::optional<JsonValue> Parse(std::string_view text, std::string* error = nullptr) {
        JsonReader r(text);
        JsonValue v;
        r.Space();
        if (!r.Value(v, 0)) {
            // The offset is where the cursor stood when the innermost failure was recorded, so a
            // cut file reports a position at or near its end.
            if (error) *error = r.error_ + " at " + std::to_string(r.at_);
            return std::nullopt;
        }
        r.Space();
        // Rejects a second value or stray characters: "1 2" fails with "text after the document at
        // 2".
        if (r.at_ != text.size()) {
            if (error) *error = "text after the document at " + std::to_string(r.at_);
            return std::nullopt;
        }
        return v;
    }

private:
    explicit JsonReader(std::string_view text) : s_(text) {}

    bool Fail(const char* why) {
        error_ = why;
        return false;
    }
    // Only the four JSON white-space bytes count here; a form feed or a byte-order mark is not
    // skipped.
    void Space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool Literal(std::string_view word) {
        // substr stops at the end of the text, so a cut "tru" compares unequal instead of reading
        // past the end.
        if (s_.substr(at_, word.size()) != word) return Fail("bad literal");
        at_ += word.size();
        return true;
    }
    bool Value(JsonValue& v, int depth) {
        // Bounds the recursion so that deeply nested input fails rather than exhausting the stack.
        // The root is depth 0, and each array element or object member is one deeper.
        if (depth > 64) return Fail("too deep");
        if (at_ >= s_.size()) return Fail("end of text");
        // Any character that opens no other kind of value goes to Number, which rejects it as "bad
        // number"; a ']' after a trailing comma ends up there too.
        const char c = s_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return String(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        // `kind` needs no setting: `v` is always freshly default-constructed, so it is already
        // Null.
        if (c == 'n') return Literal("null");
        return Number(v);
    }
    bool Object(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::Object;
        ++at_;
        Space();
        // An empty object is accepted only here. Inside the loop a key is required, so
        // "{\"a\":1,}" fails with "expected a key".
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            Space();
            std::string key;
            if (at_ >= s_.size() || s_[at_] != '"' || !String(key)) return Fail("expected a key");
            // Checked before the value is read, so the first occurrence of a key is never
            // overwritten.
            if (v.members.count(key)) return Fail("duplicate key");
            Space();
            if (at_ >= s_.size() || s_[at_++] != ':') return Fail("expected ':'");
            Space();
            // operator[] inserts a default member, which is then filled in place. On failure this
            // returns without calling Fail, so the inner reason is kept.
            if (!Value(v.members[key], depth + 1)) return false;
            Space();
            if (at_ >= s_.size()) return Fail("unterminated object");
            if (s_[at_] == '}') return ++at_, true;
            if (s_[at_++] != ',') return Fail("expected ',' or '}'");
        }
    }
    bool Array(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::Array;
        ++at_;
        Space();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            Space();
            // The element is appended first and parsed in place, which avoids copying a nested
            // subtree.
            v.items.emplace_back();
            if (!Value(v.items.back(), depth + 1)) return false;
            Space();
            if (at_ >= s_.size()) return Fail("unterminated array");
            if (s_[at_] == ']') return ++at_, true;
            if (s_[at_++] != ',') return Fail("expected ',' or ']'");
        }
    }
    // Follows the JSON number grammar: an optional '-', then either a single '0' or a run of
    // digits. "01" therefore reads as 0 and leaves "1" to be rejected by the caller. A leading '+'
    // or a leading '.' fails.
    bool Number(JsonValue& v) {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        if (at_ < s_.size() && s_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return Fail("bad number");
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits()) return Fail("bad fraction");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return Fail("bad exponent");
        }
        v.kind = JsonValue::Kind::Number;
        // Only the slice that has already been checked against the grammar is converted.
        v.number = NumberValue(s_.substr(start, at_ - start));
        return true;
    }
    // Precondition: the cursor is on the opening quote. The decoded text is appended to `out`.
    bool String(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') return ++at_, true;
            // Raw bytes below 0x20 must be escaped in JSON. DEL and all bytes above it pass on to
            // the UTF-8 check.
            if (c < 0x20) return Fail("control character in a string");
            if (c == '\\') {
                // A backslash at the very end breaks out of the loop and is reported as
                // "unterminated string".
                if (++at_ >= s_.size()) break;
                const char e = s_[at_++];
                // `simple` and `meaning` are matched by index: 'n', at index 5, gives '\n'.
                const std::string_view simple = "\"\\/bfnrt";
                const std::string_view meaning = "\"\\/\b\f\n\r\t";
                if (const auto k = simple.find(e); k != std::string_view::npos) {
                    out.push_back(meaning[k]);
                    continue;
                }
                if (e != 'u') return Fail("bad escape");
                std::uint32_t code = 0;
                if (!Hex4(code)) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (s_.substr(at_, 2) != "\\u") return Fail("lone surrogate");
                    at_ += 2;
                    if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail("lone surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return Fail("lone surrogate");
                }
                AppendUtf8(out, static_cast<char32_t>(code));
                continue;
            }
            // Unescaped bytes are copied as they are, but only after they form one complete, valid
            // UTF-8 sequence.
            const std::size_t length = Utf8Length(at_);
            if (length == 0) return Fail("invalid UTF-8");
            out.append(s_.substr(at_, length));
            at_ += length;
        }
        return Fail("unterminated string");
    }
    bool Hex4(std::uint32_t& code) {
        // Needs four characters left. The digits are folded into `code`, so the caller must pass
        // it in as zero.
        if (at_ + 4 > s_.size()) return Fail("short \\u escape");
        for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) return Fail("bad \\u escape");
            code = code * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }
    // Precondition: `i` is inside the text. Returns the length of a valid sequence, or 0. Leads
    // 0xC0, 0xC1 and anything above 0xF4 are refused outright. After the continuation bytes are
    // checked, overlong forms, surrogates and values above 0x10FFFF are refused. E2 82 AC decodes
    // to 0x20AC and gives 3; ED A0 80 decodes to 0xD800 and gives 0.
    std::size_t Utf8Length(std::size_t i) const {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
        const unsigned char lead = b(i);
        if (lead < 0x80) return 1;
        std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s_.size()) return 0;
        std::uint32_t c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(i + k) & 0xC0) != 0x80) return 0;
            c = (c << 6) | (b(i + k) & 0x3F);
        }
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
            return 0;
        }
        return n;
    }
    // Read in the classic locale: the wizard runs under the operator's, whose decimal point may differ.
    static double NumberValue(std::string_view text);

    // A view of the caller's text, which only has to outlive the reader inside Parse.
    std::string_view s_;
    std::size_t at_ = 0;
    // Holds the reason from the most recent Fail.
    std::string error_;
};

}  // namespace hr5
