/* Picture names and card paths: any text. A name the store counts as its own reads back to the time,
 * sequence and letter it is made from; a name read back never gives a negative sequence; a card file is
 * always a plain path below /mnt/mmc that ends in the name and is none of the card's databases.
 *
 * Input: a directory path and a name separated by a NUL byte. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "av_time.h"
#include "fun_storage.h"
#include "fun_storage_internal.h"

namespace {

void check(bool ok)
{
    if (!ok) abort();
}

bool is_digits(const std::string& s)
{
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

void check_name(const std::string& name)
{
    std::string copy = name;
    time_t t = 0;
    int seq = -1;
    SnapType type = SNAP_ALL;
    bool parsed = parse_filename(&copy[0], &t, &seq, &type) == 0;
    check(copy == name);
    if (parsed) check(seq >= 0 && (type == SNAP_UNKNOWN || type == SNAP_TIMIMG || type == SNAP_TRIGGER));
    if (!storage_is_picture_name(name.c_str())) return;
    check(parsed && name.size() < STORAGE_FIELD_SIZE);
    check(type == (name[name.size() - 5] == 'C' ? SNAP_TIMIMG : SNAP_TRIGGER));
    /* A stamp the clock writes itself comes back as the same name. */
    char stamp[16];
    if (av_time_to_string_local((uint64_t)t, stamp) != 0 || name.compare(0, 14, stamp) != 0) return;
    if (name[14] == '0' && name[15] != 'C' && name[15] != 'T') return; /* leading zeros of the sequence */
    char day[16], again[STORAGE_FIELD_SIZE];
    check(storage_make_name((uint64_t)t, seq, type, day, sizeof day, again, sizeof again) == 0);
    check(name == again);
}

void check_card_file(const std::string& path, const std::string& name)
{
    char out[STORAGE_PATH_MAX + 1];
    if (!storage_card_file(path.c_str(), name.c_str(), out, sizeof out)) return;
    std::string file = out;
    check(file == path + "/" + name);
    check(file.compare(0, strlen(STORAGE_ROOT) + 1, STORAGE_ROOT "/") == 0);
    check(file.find("//") == std::string::npos && file.find("/./") == std::string::npos &&
          file.find("/../") == std::string::npos);
    check(name.find('/') == std::string::npos && name != "." && name != "..");
    check(!storage_is_index_file(path.c_str(), name.c_str()));
    if (storage_is_day_dir(path.c_str())) check(is_digits(path.substr(strlen(STORAGE_ROOT) + 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool zoned = av_set_timezone("CST-8") == 0;
    (void)zoned;
    const void* nul = memchr(data, 0, size);
    size_t n = nul ? (size_t)((const uint8_t*)nul - data) : size;
    std::string path((const char*)data, n);
    std::string name = nul ? std::string((const char*)data + n + 1, strnlen((const char*)data + n + 1, size - n - 1))
                           : std::string();
    check_name(path);
    check_name(name);
    check_card_file(path, name);
    return 0;
}
