// The validation door for raw header and command text.
#include "mail/check.h"

#include <cstring>

#include "support/str.h"

namespace {

// Whether the bytes at p (left of them) begin the UTF-8 form of a C1
// control (U+0080 to U+009F: C2 80 to C2 9F) or of the line or paragraph
// separator (U+2028, U+2029: E2 80 A8, E2 80 A9): characters that end or
// steer a line as the C0 controls do for the readers that honour them.
bool line_control_at(const unsigned char *p, size_t left)
{
    if (p[0] == 0xc2)
        return left >= 2 && p[1] >= 0x80 && p[1] <= 0x9f;
    if (p[0] == 0xe2)
        return left >= 3 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9);
    return false;
}

bool is_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One label of a domain as EHLO takes it (RFC 5321 sub-domain): letters,
// digits and inner hyphens, at most 63 of them.
bool is_ldh_label(const char *p, size_t len)
{
    if (len == 0 || len > 63 || p[0] == '-' || p[len - 1] == '-')
        return false;
    for (size_t i = 0; i < len; i++)
        if (!is_alnum(static_cast<unsigned char>(p[i])) && p[i] != '-')
            return false;
    return true;
}

// Dot-separated labels, each one by the rule of the check.
template <class LabelOk> bool dotted(const char *text, size_t len, LabelOk &&label_ok)
{
    for (size_t start = 0;;) {
        const char *dot = static_cast<const char *>(memchr(text + start, '.', len - start));
        size_t end = dot ? static_cast<size_t>(dot - text) : len;
        if (!label_ok(text + start, end - start))
            return false;
        if (!dot)
            return true;
        start = end + 1;
    }
}

// Dotted-quad IPv4 as RFC 5321 writes it in an address literal: four
// decimal numbers of one to three digits, each at most 255.
bool is_ipv4_text(const char *text, size_t len)
{
    size_t parts = 0;
    bool ok = dotted(text, len, [&](const char *p, size_t n) {
        parts++;
        unsigned value = 0;
        for (size_t i = 0; i < n; i++) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            value = value * 10 + static_cast<unsigned>(p[i] - '0');
        }
        return n >= 1 && n <= 3 && value <= 255;
    });
    return ok && parts == 4;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An IPv6 address as RFC 5321 4.1.3 writes it: groups of one to four hex
// digits joined by ":", eight of them, or at most six beside one "::"
// (which stands for two zero groups or more); the last two groups may be
// written as a dotted-quad IPv4 address.
bool is_ipv6_text(const char *p, size_t len)
{
    size_t i = 0, groups = 0;
    bool compressed = false;
    if (len >= 2 && p[0] == ':' && p[1] == ':') {
        compressed = true;
        i = 2;
    }
    while (i < len) {
        size_t start = i;
        while (i < len && is_hex_digit(p[i]))
            i++;
        if (i < len && p[i] == '.') {
            // The IPv4 form ends the address.
            if (!is_ipv4_text(p + start, len - start))
                return false;
            groups += 2;
            break;
        }
        if (i == start || i - start > 4)
            return false;
        groups++;
        if (i == len)
            break;
        if (p[i] != ':' || ++i == len)
            return false; // another character, or a lone ":" at the end
        if (p[i] == ':') {
            if (compressed)
                return false; // a second "::", or ":::"
            compressed = true;
            i++;
        }
    }
    return compressed ? groups <= 6 : groups == 8;
}

// A standardized tag (RFC 5321 Ldh-str): letters, digits and hyphens,
// ending with a letter or digit.
bool is_literal_tag(const char *p, size_t len)
{
    if (len == 0 || p[len - 1] == '-')
        return false;
    for (size_t i = 0; i < len; i++)
        if (!is_alnum(static_cast<unsigned char>(p[i])) && p[i] != '-')
            return false;
    return true;
}

} // namespace

int text_is_address_literal(const char *text, size_t len)
{
    if (!text || len < 3 || text[0] != '[' || text[len - 1] != ']')
        return 0;
    const char *inner = text + 1;
    size_t inner_len = len - 2;
    const char *colon = static_cast<const char *>(memchr(inner, ':', inner_len));
    if (!colon)
        return is_ipv4_text(inner, inner_len);
    size_t tag_len = static_cast<size_t>(colon - inner);
    const char *content = colon + 1;
    size_t content_len = inner_len - tag_len - 1;
    // The tag is compared as ABNF compares its strings: without regard to
    // case. Its content must be an address, not merely of its characters.
    if (tag_len == 4 && str_ncasecmp(inner, "IPv6", 4) == 0)
        return is_ipv6_text(content, content_len);
    if (!is_literal_tag(inner, tag_len) || content_len == 0)
        return 0;
    for (size_t i = 0; i < content_len; i++) {
        unsigned char c = static_cast<unsigned char>(content[i]);
        if (c < 33 || c > 126 || c == '[' || c == '\\' || c == ']')
            return 0; // dcontent: visible ASCII but the brackets and the backslash
    }
    return 1;
}

int text_is_clean_n(const char *text, size_t len, int tab_rule)
{
    if (!text)
        return 1;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t' && tab_rule == TEXT_ALLOW_TAB)
            continue;
        if (c < 0x20 || c == 0x7f)
            return 0;
        if (tab_rule == TEXT_NO_TAB &&
            line_control_at(reinterpret_cast<const unsigned char *>(text) + i, len - i))
            return 0;
    }
    return 1;
}

int text_is_clean(const char *text, int tab_rule)
{
    return text ? text_is_clean_n(text, strlen(text), tab_rule) : 1;
}

int text_is_visible_ascii(const char *text, int colon_allowed)
{
    if (!text || !*text)
        return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p < 33 || *p > 126 || (*p == ':' && !colon_allowed))
            return 0;
    }
    return 1;
}

int text_is_ldh_label(const char *label, size_t len)
{
    return label && is_ldh_label(label, len);
}

int text_has_empty_label(const char *domain)
{
    size_t len = domain ? strlen(domain) : 0;
    return len && (domain[0] == '.' || domain[len - 1] == '.' || strstr(domain, "..") != nullptr);
}

int text_is_helo_name(const char *text)
{
    size_t len = text ? strlen(text) : 0;
    if (len == 0 || len > HELO_NAME_MAX)
        return 0;
    if (text[0] != '[')
        return dotted(text, len, is_ldh_label);
    return text_is_address_literal(text, len);
}
