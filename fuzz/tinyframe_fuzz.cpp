/* Framing parser: any byte stream, fed in pieces of any size, either yields whole frames or nothing.
 * A frame handed to a listener never claims more payload than the wire carried. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "TinyFrame.h"

extern "C" void TF_WriteImpl(TinyFrame*, const uint8_t*, uint32_t) {}
extern "C" bool TF_ClaimTx(TinyFrame*) { return true; }
extern "C" void TF_ReleaseTx(TinyFrame*) {}

static uint32_t g_budget; /* bytes fed so far in this input */

static TF_Result on_frame(TinyFrame*, TF_Msg* msg)
{
    if (msg->len > TF_MAX_PAYLOAD || msg->len > g_budget) abort();
    volatile uint8_t sum = 0;
    for (TF_LEN i = 0; i < msg->len; i++) sum = sum + msg->data[i];
    uint8_t record[16];
    tf_copy_payload(record, sizeof(record), msg);
    return TF_STAY;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TinyFrame* tf = TF_Init(TF_SLAVE);
    if (!tf) return 0;
    static const int kRows = TF_REQ_MAX < TF_TYPE_LISTENERS ? TF_REQ_MAX : TF_TYPE_LISTENERS;
    static TF_Listener_info rows[kRows];
    static bool filled = false;
    if (!filled) {
        for (int i = 0; i < kRows; i++) rows[i] = {(TF_REQ_E)i, on_frame};
        filled = true;
    }
    TF_AddListeners(tf, rows, kRows);
    /* The first byte picks the piece size, so frames split across reads are covered too. */
    size_t piece = size ? (data[0] % 32) + 1 : 1;
    g_budget = 0;
    for (size_t off = 1; off < size; off += piece) {
        size_t n = size - off < piece ? size - off : piece;
        g_budget += (uint32_t)n;
        TF_Accept(tf, data + off, (uint32_t)n);
    }
    TF_DeInit(tf);
    return 0;
}
