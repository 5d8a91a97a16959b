/* Detection engine: the alert channels. Ids are the caller's and need not be unique: every lookup takes the
 * first channel with the id. No lock: channels change only while no frame is processed. A null manager, a
 * negative count or missing items are refused with -1; running out of memory too. */
#include <new>

#include "sstar_alarm_priv.h"

namespace {

// A null list passes when count is 0, which lets a caller create an empty channel and fill it
// later.
template <typename T>
bool valid_items(const void* manager, const T* items, int count)
{
    return manager && count >= 0 && (items || count == 0);
}

// The member pointer selects which list is filled, boxes or lines, so one body serves both kinds.
// Success answers the number of channels after adding, thus at least 1 and not 0.
template <typename T>
int add_channel(void* manager, int id, const T* items, int count, std::vector<T> ChannelInfo_t::*field)
{
    if (!valid_items(manager, items, count)) return -1;
    AlarmManager* m = (AlarmManager*)manager;
    try {
        // The channel is filled before it joins the list, so running out of memory here leaves the
        // existing channels as they were.
        ChannelInfo_t channel;
        (channel.*field).assign(items, items + count);
        // Growing the list may move all channels, so pointers obtained from findChannel before
        // this are no longer valid.
        m->channels.emplace_back(id, std::move(channel));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return (int)m->channels.size();
}

// Keeps what the channel holds and adds behind it. The items must not point into the channel's own
// list, as insert does not allow that.
template <typename T>
int append_items(void* manager, const T* items, int count, int id, std::vector<T> ChannelInfo_t::*field)
{
    if (!valid_items(manager, items, count)) return -1;
    ChannelInfo_t* c = findChannel((AlarmManager*)manager, id);
    if (!c) return -1;
    try {
        (c->*field).insert((c->*field).end(), items, items + count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Empties one list but keeps the channel, its tracker and its other list. Once its lines are gone,
// a channel that has boxes is evaluated by region in getResults.
template <typename T>
int clear_items(void* manager, int id, std::vector<T> ChannelInfo_t::*field)
{
    ChannelInfo_t* c = manager ? findChannel((AlarmManager*)manager, id) : nullptr;
    if (!c) return -1;
    (c->*field).clear();
    return 0;
}

/* Only the first channel is looked at: replaced when it has the id; -1 only for an empty list. */
template <typename T>
int reset_items(void* manager, const T* items, int count, int id, std::vector<T> ChannelInfo_t::*field)
{
    if (!valid_items(manager, items, count)) return -1;
    AlarmManager* m = (AlarmManager*)manager;
    if (m->channels.empty()) return -1;
    if (m->channels.front().first != id) return 0;
    try {
        (m->channels.front().second.*field).assign(items, items + count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Serves region and line channels alike. With a duplicate id only the first goes, and the next one
// with that id is found from then on.
int del_channel(void* manager, int id)
{
    if (!manager) return -1;
    AlarmManager* m = (AlarmManager*)manager;
    for (auto it = m->channels.begin(); it != m->channels.end(); ++it) {
        if (it->first != id) continue;
        m->channels.erase(it);
        // Must leave the loop at once, because erase invalidates the iterator.
        return 0;
    }
    return -1;
}

}  // namespace

// The pointer goes into the channel vector and holds only until a channel is added or deleted. The
// manager must not be null; the callers here check it first.
ChannelInfo_t* findChannel(AlarmManager* m, int id)
{
    for (auto& c : m->channels)
        if (c.first == id) return &c.second;
    return nullptr;
}

int addAlarmChn(void* manager, int id, Box_t* boxes, int count)
{
    return add_channel(manager, id, boxes, count, &ChannelInfo_t::boxes);
}

int addAlarmLineChn(void* manager, int id, Line_t* lines, int count)
{
    return add_channel(manager, id, lines, count, &ChannelInfo_t::lines);
}

int delAlarmChn(void* manager, int id) { return del_channel(manager, id); }
int delAlarmLineChn(void* manager, int id) { return del_channel(manager, id); }

// Here count comes before id, the other way round from addAlarmChn. Both are int, so the compiler
// does not notice a swap.
int addAlarmRgn(void* manager, Box_t* boxes, int count, int id)
{
    return append_items(manager, boxes, count, id, &ChannelInfo_t::boxes);
}

int addAlarmLine(void* manager, Line_t* lines, int count, int id)
{
    return append_items(manager, lines, count, id, &ChannelInfo_t::lines);
}

int delAlarmRgn(void* manager, int id) { return clear_items(manager, id, &ChannelInfo_t::boxes); }
int delAlarmLine(void* manager, int id) { return clear_items(manager, id, &ChannelInfo_t::lines); }

int resetAlarmRgn(void* manager, Box_t* boxes, int count, int id)
{
    return reset_items(manager, boxes, count, id, &ChannelInfo_t::boxes);
}

int resetAlarmLine(void* manager, Line_t* lines, int count, int id)
{
    return reset_items(manager, lines, count, id, &ChannelInfo_t::lines);
}

// getResults acts on useTracker 0 (each detection stands alone) and 1 (detections are linked); a
// larger value is stored but yields no results. For regions, orienMode 1 adds entry, exit and
// direction, 0 gives plain overlap, and other values give nothing. Channels with lines ignore
// orienMode.
int setTracker(void* manager, int useTracker, int orienMode, int id)
{
    if (!manager || useTracker < 0) return -1;
    ChannelInfo_t* c = findChannel((AlarmManager*)manager, id);
    if (!c) return 0;
    c->use_tracker = useTracker;
    c->orien_mode = orienMode;
    return 0;
}
