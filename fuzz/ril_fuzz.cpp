/* The radio layer's reading of modem output: any byte stream, cut into pieces of any size, gives lines
 * without line ends and no longer than the limit; every decoder and the secret masking take any such line
 * without reading past it (each line is handed over in a buffer of exactly its length). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ril_parse.h"

static void decode(const std::string& line)
{
    std::unique_ptr<char[]> exact(new char[line.size() ? line.size() : 1]);
    memcpy(exact.get(), line.data(), line.size());
    std::string_view v(exact.get(), line.size());

    ril::parse_final(v);
    std::vector<std::string> params;
    ril::split_params(v, "+QENG:", params);
    RilSimState sim;
    ril::parse_cpin(v, sim);
    int domain, stat, value;
    ril::parse_reg(v, true, domain, stat);
    ril::parse_reg(v, false, domain, stat);
    ril::parse_cfun(v, value);
    ril::parse_qsimstat(v, value);
    ril::parse_qpinc(v, value);
    ril::parse_clcc(v, value);
    std::string text;
    ril::parse_cgpaddr(v, 1, text);
    ril::parse_cops(v, text);
    ril::parse_qccid(v, text);
    ServingCellInfo cell;
    ril::parse_qeng_servingcell(v, cell);
    ril::is_identity_line(v);
    ril::at_text_ok(v, ";,");
    std::string masked = ril::mask_secrets(v);
    /* A PIN command never comes out with its digits. */
    if (v.size() > 10 && v.substr(0, 9) == "AT+CPIN=\"" && v.back() == '"') {
        std::string_view pin = v.substr(9, v.size() - 10);
        if (!pin.empty() && pin.find_first_not_of("0123456789") == std::string_view::npos &&
            masked.find(pin) != std::string::npos)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ril::LineSplitter splitter;
    std::vector<std::string> lines;
    size_t at = 0;
    /* The first byte of each piece chooses the next piece's length. */
    while (at < size) {
        size_t piece = 1 + data[at] % 64;
        at++;
        if (piece > size - at) piece = size - at;
        splitter.feed((const char*)data + at, piece, lines);
        at += piece;
    }
    for (const auto& line : lines) {
        if (line.empty() || line.size() > ril::kMaxLine) abort();
        if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos) abort();
        decode(line);
    }
    return 0;
}
