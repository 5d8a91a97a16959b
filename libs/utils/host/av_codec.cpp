/* Base64 (standard alphabet, padded), in-place character replacement and the device-information scrambler. */
#include "av_codec.h"

#include <limits.h>
#include <string.h>

#include "av_mem.h"

// Converts bytes to padded Base64 and back, replaces characters in place, scrambles texts
// reversibly and makes printable copies of raw data. The encoder returns a block from MEM_ALLOC
// that the caller must release; the other functions work in buffers the caller supplies. Both
// scrambler directions take their rotation from shift_at, so changing it makes texts scrambled
// earlier unreadable.
static const char B64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* av_base64_encode(const uint8_t* data, int length)
{
    // The upper bound keeps the text length within int: the largest length accepted, 1610612730,
    // gives 2147483640 characters.
    if (length < 0 || (length > 0 && !data) || length > (INT_MAX / 4) * 3 - 3) return nullptr;
    size_t outLength = 4 * (((size_t)length + 2) / 3);
    char* text = (char*)MEM_ALLOC(outLength + 1);
    if (!text) return nullptr;
    char* o = text;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = ((uint32_t)data[i] << 16) | ((uint32_t)data[i + 1] << 8) | data[i + 2];
        *o++ = B64_ALPHABET[(v >> 18) & 63];
        *o++ = B64_ALPHABET[(v >> 12) & 63];
        *o++ = B64_ALPHABET[(v >> 6) & 63];
        *o++ = B64_ALPHABET[v & 63];
    }
    if (i < length) {
        // One or two bytes are left, and the missing ones count as zero bits. The single byte 0x4D
        // gives indexes 19 and 16, hence "TQ==".
        uint32_t v = (uint32_t)data[i] << 16;
        if (i + 1 < length) v |= (uint32_t)data[i + 1] << 8;
        *o++ = B64_ALPHABET[(v >> 18) & 63];
        *o++ = B64_ALPHABET[(v >> 12) & 63];
        *o++ = i + 1 < length ? B64_ALPHABET[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return text;
}

/* Value of a Base64 character, -1 for anything outside the alphabet. */
static int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int av_base64_decode(const char* text, uint8_t* out, int size, int* length)
{
    if (length) *length = 0;
    if (!text || size < 0 || (size > 0 && !out)) return -1;
    size_t textLength = strlen(text);
    if (textLength % 4 != 0) return -1;
    size_t pad = 0;
    if (textLength >= 4 && text[textLength - 1] == '=') {
        pad++;
        if (text[textLength - 2] == '=') pad++;
    }
    // Each '=' takes one byte off the full groups: "TQ==" gives 4 / 4 * 3 - 2 = 1.
    size_t outLength = textLength / 4 * 3 - pad;
    if (outLength > (size_t)size) return -1;

    size_t n = 0;
    for (size_t i = 0; i < textLength; i += 4) {
        bool last = i + 4 == textLength;
        int a = b64_value(text[i]), b = b64_value(text[i + 1]);
        // Padding reads as zero only in the last group. An '=' elsewhere gets -1 from b64_value
        // and fails the call, with *length still 0 but earlier groups already written to out.
        int c = (last && pad == 2) ? 0 : b64_value(text[i + 2]);
        int d = (last && pad >= 1) ? 0 : b64_value(text[i + 3]);
        if (a < 0 || b < 0 || c < 0 || d < 0) return -1;
        uint32_t v = ((uint32_t)a << 18) | ((uint32_t)b << 12) | ((uint32_t)c << 6) | (uint32_t)d;
        out[n++] = (uint8_t)(v >> 16);
        if (!(last && pad == 2)) out[n++] = (uint8_t)(v >> 8);
        if (!(last && pad >= 1)) out[n++] = (uint8_t)v;
    }
    /* Decoded texts are often used as strings: terminate them when there is room. */
    if (n < (size_t)size) out[n] = 0;
    if (length) *length = (int)n;
    return 0;
}

int av_replace_char(char* text, char from, char to)
{
    if (!text || from == '\0') return 0;
    int count = 0;
    // When to is NUL the scan still runs to the original end, so "a,b,c" becomes three strings and
    // the count is 2.
    for (char* p = text; *p; p++) {
        if (*p == from) {
            *p = to;
            count++;
        }
    }
    return count;
}

/* The scrambler rotates each byte within 1..255 by an amount that depends on its position, so a text keeps
 * its length and never gains a NUL. */
static unsigned shift_at(size_t position)
{
    return 1 + (unsigned)((position * 13 + 5) % 254); /* 1..254: every byte changes */
}

void av_shift_encrypt(char* text)
{
    if (!text) return;
    for (size_t i = 0; text[i]; i++) {
        unsigned b = (unsigned char)text[i];
        // Working on b - 1 keeps the result in 1..255: at position 0 the shift is 6, so 65 becomes
        // 71 and 255 wraps to 6.
        text[i] = (char)(unsigned char)((b - 1 + shift_at(i)) % 255 + 1);
    }
}

void av_shift_decrypt(char* text)
{
    if (!text) return;
    for (size_t i = 0; text[i]; i++) {
        unsigned b = (unsigned char)text[i];
        // Adding 255 first keeps the unsigned subtraction from going below zero: 6 at position 0
        // gives (5 + 255 - 6) % 255 + 1 = 255.
        text[i] = (char)(unsigned char)((b - 1 + 255 - shift_at(i)) % 255 + 1);
    }
}

void av_printable_copy(char* out, size_t size, const void* data, size_t len)
{
    if (!out || size == 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t n = 0;
    // Stops at a NUL, at len or when only the terminator still fits; null data gives an empty
    // text.
    for (size_t i = 0; in && i < len && in[i] != '\0' && n + 1 < size; i++)
        out[n++] = (in[i] >= 0x20 && in[i] < 0x7f) ? (char)in[i] : '?';
    out[n] = '\0';
}
