/* Image pipeline: the time-ordered frame caches. A cache is a list of FrameNodes, oldest first, with count
 * and byte caps checked before each insert (at most one node leaves per push, so a stream holds up to its
 * cap + 1 frames and may pass its byte cap by one frame). A node handed out carries a reference; a node that
 * leaves the cache while referenced stays allocated, and counted in cacheSize, until its last release.
 * Cost per frame: one node and one data buffer from the tracked allocator. */
#include <string.h>

#include "av_log.h"
#include "av_mem.h"
#include "av_time.h"
#include "fun_iav_priv.h"

namespace {

// Keeps each stream's encoded frames in a list that readers share by reference count instead of
// copying. A producer makes a node with iav_frame_node_new, fills its data and hands it to
// iav_cache_push; the take functions lend frames that iav_cache_release gives back. frameMutex
// guards the list, the counters and the reference counts. Searches rely on nodes being pushed in
// ascending order of seq and timestamp.
FrameNode* node_of(AvDList* link) { return AV_DLIST_ENTRY(link, FrameNode, node); }

/* Caller holds the lock. Takes the node out of the list; frees it unless referenced. */
void drop_node(StreamInfo* stream, FrameNode* node)
{
    av_dlist_del(&node->node);
    // frameNum counts listed nodes while cacheSize counts allocated bytes, so a referenced node
    // leaves the first now and the second in iav_cache_release, which recognises it by bDiscard.
    stream->frameNum--;
    node->bDiscard = AV_TRUE;
    if (node->refNum == 0) {
        stream->cacheSize -= node->frameInfo.size;
        iav_frame_node_free(node);
    }
}

FrameInfor* take_ref(FrameNode* node)
{
    // The caller holds the lock, so the node cannot be dropped between finding it and counting the
    // reference.
    node->refNum++;
    return &node->frameInfo;
}

}  // namespace

void iav_cache_setup(StreamInfo* stream, StreamId id, AV_U32 maxFrameNum, AV_U32 maxCacheSize)
{
    stream->id = id;
    stream->maxFrameNum = maxFrameNum;
    stream->maxCacheSize = maxCacheSize;
    stream->frameNum = 0;
    stream->cacheSize = 0;
    av_dlist_init(&stream->frameList);
    MUTEX_INIT(&stream->frameMutex);
}

void iav_cache_teardown(StreamInfo* stream)
{
    // References should be back before teardown, because iav_cache_release locks the mutex
    // destroyed here.
    iav_cache_clear(stream);
    MUTEX_DESTROY(&stream->frameMutex);
}

FrameNode* iav_frame_node_new(StreamInfo* stream, AV_U32 size, AV_U64 timestamp)
{
    if (size == 0) return nullptr;
    FrameNode* node = (FrameNode*)MEM_CALLOC(sizeof(FrameNode));
    AV_U8* data = (AV_U8*)MEM_CALLOC(size);
    if (!node || !data) {
        log_error("no memory");
        MEM_FREE(node);
        MEM_FREE(data);
        return nullptr;
    }
    av_dlist_init(&node->node);
    FrameInfor* f = &node->frameInfo;
    f->id = stream->id;
    f->width = stream->width;
    f->height = stream->height;
    f->type = stream->frameType;
    f->timestamp = timestamp;
    f->data = data;
    f->size = size;
    {
        // Only the sequence number needs the lock; the allocations above stay outside it so that
        // readers are not held up. A node that is never pushed leaves a gap in the numbers.
        FrameLock lock(stream);
        f->seq = (AV_U32)stream->seq++;
    }
    return node;
}

// Leaves the counters alone: for a node that was in the cache, the caller subtracts its size
// first.
void iav_frame_node_free(FrameNode* node)
{
    if (!node) return;
    MEM_FREE(node->frameInfo.data);
    MEM_FREE(node);
}

int iav_cache_push(StreamInfo* stream, FrameNode* node, const std::atomic<bool>* refuse)
{
    FrameLock lock(stream);
    // Tested under the lock, so a cache cleared after the flag was set stays empty: a push either
    // came before the clearing or sees the flag. On -1 the node still belongs to the caller.
    if (refuse && refuse->load()) return -1;
    // With maxFrameNum 5, a push at 5 frames makes 6; the next one drops the oldest and ends at 6
    // again.
    if (!av_dlist_empty(&stream->frameList) &&
        (stream->frameNum > stream->maxFrameNum || stream->cacheSize > stream->maxCacheSize)) {
        if (stream->cacheSize > stream->maxCacheSize)
            log_warn("ID %d: cache size %d > max cache size %d discard first frame", (int)stream->id,
                     (int)stream->cacheSize, (int)stream->maxCacheSize);
        drop_node(stream, node_of(stream->frameList.next));
    }
    node->refNum = 0;
    node->bDiscard = AV_FALSE;
    av_dlist_add_tail(&stream->frameList, &node->node);
    stream->frameNum++;
    stream->cacheSize += node->frameInfo.size;
    return 0;
}

FrameInfor* iav_cache_take_newest(StreamInfo* stream)
{
    FrameLock lock(stream);
    if (av_dlist_empty(&stream->frameList)) return nullptr;
    // New nodes join at the tail, so the head's prev is the newest and its next the oldest.
    return take_ref(node_of(stream->frameList.prev));
}

FrameInfor* iav_cache_take_oldest(StreamInfo* stream)
{
    FrameLock lock(stream);
    if (av_dlist_empty(&stream->frameList)) return nullptr;
    return take_ref(node_of(stream->frameList.next));
}

FrameInfor* iav_cache_take_after(StreamInfo* stream, AV_U32 seq)
{
    FrameLock lock(stream);
    AvDList* pos;
    AV_DLIST_FOR_EACH(pos, &stream->frameList)
    {
        FrameNode* node = node_of(pos);
        // The frame with seq itself need not be cached any more: with 7, 8 and 9 held, 5 gives 7
        // and 9 gives null.
        if (node->frameInfo.seq > seq) return take_ref(node);
    }
    return nullptr;
}

void iav_cache_release(StreamInfo* stream, FrameInfor* frame)
{
    if (!frame) return;
    // The cast works only while frameInfo is the first member of FrameNode.
    FrameNode* node = (FrameNode*)frame;
    FrameLock lock(stream);
    if (node->refNum > 0) node->refNum--;
    // A node still listed stays cached at zero references. One dropped with two references
    // survives the first release and is freed by the second.
    if (node->refNum == 0 && node->bDiscard) {
        stream->cacheSize -= node->frameInfo.size;
        iav_frame_node_free(node);
    }
}

void iav_cache_clear(StreamInfo* stream)
{
    FrameLock lock(stream);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &stream->frameList)
    {
        FrameNode* node = node_of(pos);
        if (node->refNum) log_warn("has %d used the frame, maybe memleak", (int)node->refNum);
        // Referenced nodes leave the list too, but their memory and their share of cacheSize
        // remain until release.
        drop_node(stream, node);
    }
}

void iav_cache_clear_before(StreamInfo* stream, AV_U64 pts)
{
    // Guards the unsigned subtraction: an early pts would wrap to a huge limit and empty the
    // cache, whereas 0 drops nothing.
    AV_U64 limit = pts > IAV_PTS_WINDOW_US ? pts - IAV_PTS_WINDOW_US : 0;
    FrameLock lock(stream);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &stream->frameList)
    {
        FrameNode* node = node_of(pos);
        // The list is in time order, so the first frame young enough ends the search. Older frames
        // still referenced are passed over and stay listed.
        if (node->frameInfo.timestamp >= limit) break;
        if (node->refNum == 0) drop_node(stream, node);
    }
}

FrameInfor* iav_cache_take_by_time(StreamInfo* stream, AV_U64 pts, const char* objName)
{
    FrameLock lock(stream);
    AvDList *pos, *tmp;
    AV_DLIST_FOR_EACH_SAFE(pos, tmp, &stream->frameList)
    {
        FrameNode* node = node_of(pos);
        FrameInfor* f = &node->frameInfo;
        if (f->timestamp < pts) {
            // Frames before pts are dropped during the search, so a later call with an earlier pts
            // will not find them.
            if (node->refNum == 0) drop_node(stream, node);
            continue;
        }
        AV_U64 late = f->timestamp - pts;
        // The first frame at or after pts decides, as those behind it are later still. A distance
        // of exactly IAV_PTS_WINDOW_US is already too late.
        if (late > IAV_PTS_WINDOW_US - 1) {
            log_warn("catch but too late [%llu]s", (unsigned long long)(late / IAV_PTS_WINDOW_US));
            return nullptr;
        }
        AV_U64 timeUsec = pts;
        // pts serves as the picture's time when its seconds form a valid date; otherwise the
        // system time, turned from ms into µs, replaces it.
        if (av_time_is_invalid(pts / 1000000)) timeUsec = av_get_systime_ms() * 1000;
        // The copy is made with the frame lock held, so the frame needs no reference. This nests
        // alarmCacheMutex inside frameMutex; taking them in the opposite order elsewhere could
        // deadlock.
        alarm_cache_insert(f->data, f->size, f->width, f->height, f->seq, timeUsec, objName);
        return f;
    }
    return nullptr;
}
