// The small helpers: calendar names, UUID parsing, character-set tests,
// numbers in any base, and the library helpers around them.
#include "support/pem.h"
#include "support/util.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/unit/helpers.h"

TEST(UtilNames, MonthsAndWeekdays)
{
    struct Case {
        int n;
        const char *abbr, *name;
    } months[] = {
        {1, "Jan", "January"}, {2, "Feb", "February"}, {6, "Jun", "June"},
        {9, "Sep", "September"}, {12, "Dec", "December"},
        {0, "", ""}, {13, "", ""}, {-1, "", ""},
    };
    for (const Case &c : months) {
        SCOPED_TRACE(c.n);
        EXPECT_STREQ(time_month_abbr(c.n), c.abbr);
        EXPECT_STREQ(time_month_name(c.n), c.name);
    }
    struct Day {
        int n;
        const char *abbr, *name, *shortname;
    } days[] = {
        {0, "Sun", "Sunday", "Su"},  {1, "Mon", "Monday", "Mo"},
        {3, "Wed", "Wednesday", "We"}, {6, "Sat", "Saturday", "Sa"},
        {7, "Sun", "Sunday", "Su"},  {8, "", "", ""}, {-1, "", "", ""},
    };
    for (const Day &d : days) {
        SCOPED_TRACE(d.n);
        EXPECT_STREQ(time_weekday_abbr(d.n), d.abbr);
        EXPECT_STREQ(time_weekday_name(d.n), d.name);
        EXPECT_STREQ(time_weekday_short(d.n), d.shortname);
    }
}

TEST(UtilUuid, BytesInTextOrder)
{
    unsigned char out[16];
    ASSERT_EQ(str_parse_uuid("00112233-4455-6677-8899-aabbccddeeff", out), 1);
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<char *>(out), 16)),
              "00112233445566778899aabbccddeeff");
    unsigned char upper[16];
    ASSERT_EQ(str_parse_uuid("00112233-4455-6677-8899-AABBCCDDEEFF", upper), 1);
    EXPECT_EQ(memcmp(out, upper, 16), 0);
    // A "-" in a digit position counts as 0.
    ASSERT_EQ(str_parse_uuid("-1112233-4455-6677-8899-aabbccddeeff", out), 1);
    EXPECT_EQ(out[0], 0x01);
}

TEST(UtilUuid, MalformedTextLeavesOutputAlone)
{
    const char *bad[] = {
        "00112233-4455-6677-8899-aabbccddeef",   // 35 characters
        "00112233-4455-6677-8899-aabbccddeeff0", // 37
        "00112233-4455x6677-8899-aabbccddeeff",  // no "-" at 13
        "0011223-34455-6677-8899-aabbccddeeff",  // no "-" at 8
        "00112233-4455-6677-8899-aabbccddeefg",  // a "g"
        "g0112233-4455-6677-8899-aabbccddeeff",
        "",
    };
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        unsigned char out[16];
        memset(out, 0xA5, sizeof out);
        EXPECT_EQ(str_parse_uuid(b, out), 0);
        for (unsigned char c : out)
            EXPECT_EQ(c, 0xA5);
    }
    unsigned char out[16];
    EXPECT_EQ(str_parse_uuid(nullptr, out), 0);
}

TEST(UtilSet, FirstNCharacters)
{
    struct Case {
        const char *text;
        const char *set;
        long n;
        int want;
    } cases[] = {
        {"", ".0123456789", 0, 1},   // n 0: true even for the empty text
        {"x", ".0123456789", -3, 1},
        {"10.0.0.1", ".0123456789", 8, 1},
        {"10.0.0.1x", ".0123456789", 8, 1}, // only the first n count
        {"10.0.0.1x", ".0123456789", 9, 0},
        {"fe80::1", ":0123456789abcdefABCDEF", 7, 1},
        {"fe80::g", ":0123456789abcdefABCDEF", 7, 0},
        {"ab", "ab", 3, 0},          // shorter than n: fails at the NUL
        {"abcXYZ09", nullptr, 8, 1}, // the default set: letters and digits
        {"ab-c", nullptr, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " n " + std::to_string(c.n));
        EXPECT_EQ(str_all_in_set_n(c.text, c.set, c.n), c.want);
    }
    EXPECT_EQ(str_all_in_set_n(nullptr, "a", 0), 0);
    // Nothing past the NUL is read, however large n is (exact-size block).
    std::vector<char> exact = {'1', '2', '\0'};
    EXPECT_EQ(str_all_in_set_n(exact.data(), "0123456789", 1000), 0);

    EXPECT_EQ(str_all_in_set(nullptr, nullptr), 0);
    EXPECT_EQ(str_all_in_set("", "a"), 1);
    EXPECT_EQ(str_all_in_set("aab", "ab"), 1);
    EXPECT_EQ(str_all_in_set("abc", "ab"), 0);
    EXPECT_EQ(str_all_in_set("Az9", nullptr), 1);
}

TEST(UtilBase, DigitsInAnyBase)
{
    struct Case {
        uint64_t v;
        int base;
        const char *want;
    } cases[] = {
        {0, 10, "0"},
        {0, 2, "0"},
        {255, 16, "ff"},
        {255, 2, "11111111"},
        {35, 36, "z"},
        {36, 36, "10"},
        {UINT64_MAX, 10, "18446744073709551615"},
        {UINT64_MAX, 16, "ffffffffffffffff"},
        {UINT64_MAX, 36, "3w5e11264sgsf"},
        {1234567890, 10, "1234567890"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        char out[STR_U64_DIGITS_MAX];
        EXPECT_EQ(str_u64_to_base(c.v, c.base, out), out);
        EXPECT_STREQ(out, c.want);
        char right[STR_U64_DIGITS_MAX];
        char *p = str_u64_to_base_right(c.v, c.base, right, sizeof right);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.want);
        EXPECT_EQ(p + strlen(p), right + sizeof right - 1); // NUL is the last byte
    }
    char out[STR_U64_DIGITS_MAX];
    EXPECT_EQ(str_u64_to_base(UINT64_MAX, 2, out), out);
    EXPECT_EQ(std::string(out), std::string(64, '1'));
    EXPECT_EQ(str_u64_to_base(5, 1, out), nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(str_u64_to_base(5, 37, out), nullptr);
}

TEST(UtilBase, RightAlignedSigned)
{
    char buf[32];
    EXPECT_STREQ(str_i64_to_base_right(-255, 16, buf, sizeof buf), "-ff");
    EXPECT_STREQ(str_i64_to_base_right(INT64_MIN, 10, buf, sizeof buf), "-9223372036854775808");
    EXPECT_STREQ(str_i64_to_base_right(42, 10, buf, sizeof buf), "42");
    // Exactly enough room, and one byte too little.
    char four[4];
    EXPECT_STREQ(str_i64_to_base_right(-99, 10, four, sizeof four), "-99");
    EXPECT_EQ(str_i64_to_base_right(-100, 10, four, sizeof four), nullptr);
    EXPECT_EQ(str_u64_to_base_right(1000, 10, four, sizeof four), nullptr);
    EXPECT_EQ(str_u64_to_base_right(1, 10, four, 0), nullptr);
    EXPECT_EQ(str_u64_to_base_right(1, 0, four, sizeof four), nullptr);
}

TEST(UtilNumbers, OrdinalPowHexList)
{
    struct Ord {
        long n;
        const char *want;
    } ords[] = {{1, "st"}, {2, "nd"}, {3, "rd"}, {4, "th"}, {11, "th"}, {12, "th"},
                {13, "th"}, {21, "st"}, {22, "nd"}, {111, "th"}, {101, "st"}, {0, "th"},
                {-1, "th"}, {-22, "th"}};
    for (const Ord &o : ords) {
        SCOPED_TRACE(o.n);
        EXPECT_STREQ(num_ordinal_suffix(o.n), o.want);
    }

    EXPECT_EQ(int_pow(2, 10), 1024);
    EXPECT_EQ(int_pow(3, 0), 1);
    EXPECT_EQ(int_pow(-3, 3), -27);
    EXPECT_EQ(int_pow(7, 1), 7);
    EXPECT_EQ(int_pow(2, 31), INT_MIN); // wraps
    EXPECT_EQ(int_pow(2, 32), 0);

    const char *digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < strlen(digits); i++)
        EXPECT_EQ(hex_digit_value(digits[i]), values[i]) << digits[i];
    EXPECT_EQ(hex_digit_value('g'), 0);
    EXPECT_EQ(hex_digit_value(0), 0);
    for (size_t i = 0; i < strlen(digits); i++)
        EXPECT_EQ(hex_nibble(digits[i]), values[i]) << digits[i];
    for (int c : {int{'g'}, int{'G'}, int{'/'}, int{':'}, int{'@'}, int{'`'}, int{' '}, 0, -23, 0xe9})
        EXPECT_EQ(hex_nibble(c), -1) << c;

    EXPECT_EQ(int_in_list(5, 1, 5, 9, -1), 1);
    EXPECT_EQ(int_in_list(7, 1, 2, -1), 0);
    EXPECT_EQ(int_in_list(-1, 1, 2, -1), 1); // the end marker counts
    EXPECT_EQ(int_in_list(-2, 1, -1), 0);
    EXPECT_EQ(int_in_list(3, -5), 0);
}

TEST(UtilDates, UtcCalendar)
{
    struct tm tm;
    ASSERT_NE(time_utc_calendar(951782400, &tm), nullptr); // 2000-02-29 00:00:00 UTC
    EXPECT_EQ(tm.tm_year + 1900, 2000);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(time_utc_calendar(INT64_MAX, &tm), nullptr); // no calendar form
}

TEST(UtilDates, Neighbours)
{
    struct Case {
        long date;
        char unit;
        long prev, next;
    } cases[] = {
        {20240229, 'd', 20240228, 20240301},
        {20240301, 'd', 20240229, 20240302},
        {20230301, 'd', 20230228, 20230302},
        {20241231, 'd', 20241230, 20250101},
        {20250101, 'd', 20241231, 20250102},
        {20240300, 'm', 20240200, 20240400},
        {20240100, 'm', 20231200, 20240200},
        {20241215, 'm', 20241100, 20250100},
        {20240000, 'y', 20230000, 20250000},
        {20240000, 'x', 20230000, 20250000}, // unit from the date: a year
        {20240500, 'x', 20240400, 20240600}, // a month
        {20240515, '?', 20240514, 20240516}, // a day
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.date) + c.unit);
        long prev = 0, next = 0;
        EXPECT_EQ(date_neighbours(c.date, c.unit, &prev, &next), 1);
        EXPECT_EQ(prev, c.prev);
        EXPECT_EQ(next, c.next);
    }
    // Beyond eight digits (where a neighbour could overflow) or negative:
    // refused, the outputs untouched.
    for (long bad : {-1L, 100000000L, LONG_MAX, LONG_MIN}) {
        SCOPED_TRACE(bad);
        long prev = 7, next = 7;
        EXPECT_EQ(date_neighbours(bad, 'y', &prev, &next), 0);
        EXPECT_EQ(date_neighbours(bad, 'd', &prev, &next), 0);
        EXPECT_EQ(prev, 7);
        EXPECT_EQ(next, 7);
    }
    long prev = 0, next = 0;
    ASSERT_EQ(date_neighbours(99991231, 'd', &prev, &next), 1);
    EXPECT_EQ(next, 100000101L);
}

TEST(UtilText, RandomFromSet)
{
    srand(7);
    char buf[64];
    EXPECT_EQ(str_random(buf, "xy", 40), buf);
    EXPECT_EQ(strlen(buf), 40u);
    EXPECT_EQ(strspn(buf, "xy"), 40u);
    EXPECT_NE(strchr(buf, 'x'), nullptr);
    EXPECT_NE(strchr(buf, 'y'), nullptr);
    str_random(buf, nullptr, 30);
    EXPECT_EQ(strspn(buf, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), 30u);
    EXPECT_STREQ(str_random(buf, "a", 0), "");
    EXPECT_STREQ(str_random(buf, "a", -4), "");
    // The same seed gives the same text: it draws from rand().
    char again[64];
    srand(7);
    str_random(again, "xy", 40);
    srand(7);
    str_random(buf, "xy", 40);
    EXPECT_STREQ(again, buf);
}

TEST(UtilText, Unescape)
{
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"a\\nb", "a\nb"},       {"\\r\\t\\\\", "\r\t\\"}, {"plain", "plain"},
        {"end\\", "end\\"},      // a trailing backslash stays
        {"\\x\\q", "\\x\\q"},    // unknown escapes stay as written
        {"\\\\n", "\\n"},        // an escaped backslash, then a plain n
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::string buf = c.in;
        EXPECT_STREQ(str_unescape(buf.data()), c.want);
    }
}

TEST(UtilText, DoubleIntoBoundedBuffer)
{
    char buf[32];
    EXPECT_STREQ(str_from_double(3.25, buf, sizeof buf), "3.250000");
    EXPECT_STREQ(str_from_double(-0.5, buf, sizeof buf), "-0.500000");
    std::vector<char> small(5, 'X');
    EXPECT_EQ(str_from_double(1e300, small.data(), small.size()), small.data());
    EXPECT_EQ(std::string(small.data()), "1000"); // cut, terminated, in bounds
    EXPECT_EQ(str_from_double(1.0, buf, 0), nullptr);
}

TEST(UtilText, ListIndexEscapeRot13)
{
    const char *const list[] = {"a", "bb", "a", nullptr};
    EXPECT_EQ(str_list_index("a", list), 0);
    EXPECT_EQ(str_list_index("bb", list), 1);
    EXPECT_EQ(str_list_index("BB", list), -1);
    EXPECT_EQ(str_list_index("c", list), -1);

    struct Case {
        const char *in, *want;
    } cases[] = {
        {"<a href=\"x\">50% & more</a>",
         "&lt;a href=&quot;x&quot;&gt;50&percnt; &amp; more&lt;/a&gt;"},
        {"tab\there\r\nnext", "tab\there\r\nnext"},
        {"bell\x07 esc\x1b! del\x7f.", "bell esc! del."}, // other controls dropped
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"", ""},
        {"%%%%", "&percnt;&percnt;&percnt;&percnt;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char *out = str_html_escape(c.in);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.want);
        free(out);
    }

    char r[] = "Hello, World! xyz";
    EXPECT_STREQ(str_rot13(r), "Uryyb, Jbeyq! klm");
    EXPECT_STREQ(str_rot13(r), "Hello, World! xyz");
    EXPECT_EQ(str_rot13(nullptr), nullptr);
}

TEST(UtilBytes, SwapOrder)
{
    // Read from an odd address: no alignment is needed.
    const unsigned char mem[9] = {0xee, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint16_t native16;
    uint32_t native32;
    uint64_t native64;
    memcpy(&native16, mem + 1, 2);
    memcpy(&native32, mem + 1, 4);
    memcpy(&native64, mem + 1, 8);
    // Whatever the machine's order, a swap reverses the bytes in memory.
    auto reversed = [](auto v) {
        decltype(v) r;
        unsigned char b[sizeof v];
        memcpy(b, &v, sizeof v);
        for (size_t i = 0; i < sizeof v / 2; i++)
            std::swap(b[i], b[sizeof v - 1 - i]);
        memcpy(&r, b, sizeof v);
        return r;
    };
    EXPECT_EQ(bswap16_at(mem + 1), reversed(native16));
    EXPECT_EQ(bswap32_at(mem + 1), reversed(native32));
    EXPECT_EQ(bswap64_at(mem + 1), reversed(native64));

    unsigned char out[9] = {};
    EXPECT_EQ(bswap16_to(out + 1, native16), out + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), 2), "\x02\x01");
    EXPECT_EQ(bswap32_to(out + 1, native32), out + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), 4), "\x04\x03\x02\x01");
    EXPECT_EQ(bswap64_to(out + 1, native64), out + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(bswap64_at(out + 1), native64); // twice is the identity
}

TEST(UtilLib, LoadLookUpAndFree)
{
    void *lib = lib_load("libc.so.6");
    ASSERT_NE(lib, nullptr);
    auto len = reinterpret_cast<size_t (*)(const char *)>(lib_symbol(lib, "strlen"));
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len("four"), 4u);
    EXPECT_EQ(lib_symbol(lib, "no_such_symbol_in_libc_xyz"), nullptr);
    EXPECT_EQ(lib_free(lib), 0); // 0: released
    EXPECT_EQ(lib_load("libno-such-library-at-all.so"), nullptr);
    EXPECT_EQ(lib_symbol(nullptr, "strlen"), nullptr);
    EXPECT_EQ(lib_free(nullptr), 1);

    void *block = malloc(16);
    mem_free(block);
    mem_free(nullptr);
}

TEST(UtilSleep, SleepsAtLeastOneMillisecond)
{
    int64_t start = plat_clock_counter();
    sleep_1ms();
    int64_t elapsed = plat_clock_counter() - start;
    EXPECT_GE(elapsed, plat_clock_frequency() / 1000);
}

// The full program's PEM key reader.
TEST(UtilPem, ReadsRsaKeysOnly)
{
    TempDir dir;
    int status = -1;
    run_command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" +
                    dir.file("rsa.pem") + "' 2>/dev/null && openssl genpkey -algorithm ED25519 -out '" +
                    dir.file("ed.pem") + "' 2>/dev/null && openssl genpkey -algorithm RSA " +
                    "-pkeyopt rsa_keygen_bits:1024 -aes128 -pass pass:secret -out '" +
                    dir.file("enc.pem") + "' 2>/dev/null",
                "", &status);
    ASSERT_EQ(status, 0);
    write_file(dir.file("junk.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");

    evp_pkey_st *key = nullptr;
    ASSERT_EQ(pem_rsa_key_load(dir.file("rsa.pem").c_str(), &key), 1);
    EXPECT_NE(key, nullptr);
    EXPECT_EQ(pem_rsa_key_free(key), 1);

    const char *refused[] = {"ed.pem", "enc.pem", "junk.pem", "missing.pem"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        key = reinterpret_cast<evp_pkey_st *>(1);
        EXPECT_EQ(pem_rsa_key_load(dir.file(name).c_str(), &key), 0);
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_EQ(pem_rsa_key_free(nullptr), 1);
}
