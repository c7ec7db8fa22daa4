#include "check/head_fields.h"

#include <cstddef>
#include <limits>

namespace kuvaro::check {
namespace {

constexpr char kBlanks[] = " \t";
constexpr std::int64_t kSecondsPerDay = 86400;
// RFC 850 dates carry two year digits; RFC 9110 reads them in the century
// that puts the date no more than 50 years ahead, which for any clock this
// tool meets means 19xx from 70 on.
constexpr int kTwoDigitYearPivot = 70;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return i == a.size() && b[i] == '\0';
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits, clamped instead of overflowing: a max-age of
// twenty digits is as good as "for ever".
bool ReadSeconds(const std::string& text, std::int64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
            value = std::numeric_limits<std::int64_t>::max();
            continue;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

int MonthNumber(const std::string& token) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (SameLetters(token, kMonths[i])) return i + 1;
    return 0;
}

bool ReadClock(const std::string& token, int& hour, int& minute, int& second) {
    if (token.size() != 8 || token[2] != ':' || token[5] != ':') return false;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (!IsDigit(token[i])) return false;
    hour = (token[0] - '0') * 10 + (token[1] - '0');
    minute = (token[3] - '0') * 10 + (token[4] - '0');
    second = (token[6] - '0') * 10 + (token[7] - '0');
    return hour < 24 && minute < 60 && second <= 60;
}

struct Directive {
    std::string name;   // lower case
    std::string value;  // unquoted; empty when the directive has none
};

std::vector<Directive> CacheDirectives(const std::string& value) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        const std::string item = Trim(value.substr(start, end - start));
        if (!item.empty()) {
            Directive directive;
            const std::size_t equals = item.find('=');
            for (char c : Trim(item.substr(0, equals))) directive.name.push_back(Lower(c));
            if (equals != std::string::npos) {
                directive.value = Trim(item.substr(equals + 1));
                if (directive.value.size() >= 2 && directive.value.front() == '"' && directive.value.back() == '"')
                    directive.value = directive.value.substr(1, directive.value.size() - 2);
            }
            directives.push_back(directive);
        }
        start = end + 1;
    }
    return directives;
}

}  // namespace

std::vector<HeaderField> HeaderFields(const std::string& head) {
    std::vector<HeaderField> fields;
    std::size_t start = head.find('\n');  // past the status line
    while (start != std::string::npos && start + 1 < head.size()) {
        ++start;
        std::size_t end = head.find('\n', start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            fields.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
        start = end;
    }
    return fields;
}

std::string FieldValue(const std::vector<HeaderField>& fields, const char* name) {
    std::string joined;
    for (const HeaderField& field : fields) {
        if (!SameLetters(field.name, name)) continue;
        if (!joined.empty()) joined += ", ";
        joined += field.value;
    }
    return joined;
}

bool HasField(const std::vector<HeaderField>& fields, const char* name) {
    for (const HeaderField& field : fields)
        if (SameLetters(field.name, name)) return true;
    return false;
}

bool ParseHttpDate(const std::string& text, std::int64_t& seconds) {
    // The three forms differ in order and separators only; their pieces
    // (day, month name, year, clock) can each be told by shape.
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text + " ") {
        if (c == ' ' || c == ',' || c == '-' || c == '\t') {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token.push_back(c);
        }
    }
    int month = 0, hour = -1, minute = 0, second = 0;
    std::vector<std::string> numbers;
    bool clockSeen = false;
    for (const std::string& t : tokens) {
        if (int m = MonthNumber(t)) {
            month = m;
        } else if (ReadClock(t, hour, minute, second)) {
            clockSeen = true;
        } else if (IsDigit(t[0])) {
            for (char c : t)
                if (!IsDigit(c)) return false;
            numbers.push_back(t);
        }
    }
    if (month == 0 || !clockSeen || numbers.size() != 2) return false;
    // The year is the number with four digits, or else the second one.
    const bool yearFirst = numbers[0].size() == 4 && numbers[1].size() <= 2;
    const std::string& dayText = yearFirst ? numbers[1] : numbers[0];
    const std::string& yearText = yearFirst ? numbers[0] : numbers[1];
    if (dayText.size() > 2 || (yearText.size() != 2 && yearText.size() != 4)) return false;
    const int day = std::stoi(dayText);
    int year = std::stoi(yearText);
    if (yearText.size() == 2) year += year >= kTwoDigitYearPivot ? 1900 : 2000;
    if (day < 1 || day > 31) return false;
    seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
              hour * 3600 + minute * 60 + second;
    return true;
}

namespace {

// What the directives of one cache-control field decide; false when they
// name no lifetime and leave the decision to other fields.
bool AllowanceOfDirectives(const char* fieldName, const std::string& value, CacheAllowance& allowance) {
    using Kind = CacheAllowance::Kind;
    const std::string evidence = std::string(fieldName) + ": " + value;
    const std::vector<Directive> directives = CacheDirectives(value);
    for (const Directive& d : directives)
        if (d.name == "no-store" || d.name == "no-cache" || d.name == "private") {
            allowance = {Kind::kRevalidate, 0, evidence};
            return true;
        }
    // A shared cache takes s-maxage before max-age (RFC 9111, 5.2.2.10).
    for (const char* name : {"s-maxage", "max-age"}) {
        for (const Directive& d : directives) {
            std::int64_t seconds = 0;
            if (d.name != name) continue;
            // An unreadable lifetime makes the answer stale (RFC 9111, 4.2.1).
            if (!ReadSeconds(d.value, seconds) || seconds == 0) allowance = {Kind::kRevalidate, 0, evidence};
            else allowance = {Kind::kFresh, seconds, evidence};
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<CacheAllowance> SharedCacheAllowances(const std::vector<HeaderField>& fields, std::int64_t now) {
    std::vector<CacheAllowance> allowances;
    // CDNs take the field meant for them before Cache-Control (RFC 9213;
    // Surrogate-Control before it), so each decides for the caches that read it.
    for (const char* name : {"CDN-Cache-Control", "Surrogate-Control"}) {
        CacheAllowance allowance;
        if (HasField(fields, name) && AllowanceOfDirectives(name, FieldValue(fields, name), allowance))
            allowances.push_back(allowance);
    }
    allowances.push_back(SharedCacheAllowance(fields, now));
    return allowances;
}

CacheAllowance SharedCacheAllowance(const std::vector<HeaderField>& fields, std::int64_t now) {
    using Kind = CacheAllowance::Kind;
    const std::string cacheControl = FieldValue(fields, "Cache-Control");
    CacheAllowance allowance;
    if (AllowanceOfDirectives("Cache-Control", cacheControl, allowance)) return allowance;

    if (HasField(fields, "Expires")) {
        const std::string expires = FieldValue(fields, "Expires");
        std::int64_t expiresAt = 0, dated = 0;
        // An Expires that is not a date ("0", "-1") means already expired.
        if (!ParseHttpDate(expires, expiresAt)) return {Kind::kRevalidate, 0, "Expires: " + expires};
        // Without a Date field a cache measures from its own clock.
        if (!ParseHttpDate(FieldValue(fields, "Date"), dated)) dated = now;
        if (expiresAt <= dated) return {Kind::kRevalidate, 0, "Expires: " + expires};
        return {Kind::kFresh, expiresAt - dated, "Expires: " + expires};
    }
    // Directives without a lifetime ("public") leave it to the cache too.
    return {Kind::kHeuristic, 0, HasField(fields, "Cache-Control") ? "Cache-Control: " + cacheControl : std::string()};
}

}  // namespace kuvaro::check
