/* Detection engine: the IoU tracker. Per frame the cost is tracks x detections overlaps; detections leave
 * the working copy as tracks take them, and tracks are matched in the order of the active list. */
#include <algorithm>

#include "sstar_alarm_track.h"

namespace {

// Links the detections of successive frames into tracks by box overlap. For each frame track_iou
// lets every active track pick, through highestIOU, the detection nearest its last box, and starts
// new tracks from what is left. A track is reported when it loses its match or the call ends,
// provided its best score and box count reach score_min and len_min. The active list and next_id
// outlive the call, so a later call carries on with the same tracks.
bool confirmed(const IOUTracker& t, const Track& track)
{
    return track.max_score >= t.score_min && (float)track.boxes.size() >= t.len_min;
}

}  // namespace

float intersectionOverUnion(const TrackBBox& a, const TrackBBox& b)
{
    float aRight = a.x + a.w, aBottom = a.y + a.h;
    float bRight = b.x + b.w, bBottom = b.y + b.h;
    if (a.x > bRight || aRight < b.x || a.y > bBottom || aBottom < b.y) return 0;
    float inter = (std::min(aRight, bRight) - std::max(a.x, b.x)) * (std::min(aBottom, bBottom) - std::max(a.y, b.y));
    // Two 10 x 10 boxes at x 0 and x 5 share 50 of 150, which is 0.33: enough for iou_min, not for
    // iou_hold.
    return inter / ((aRight - a.x) * (aBottom - a.y) + (bRight - b.x) * (bBottom - b.y) - inter);
}

int highestIOU(const TrackBBox& box, const std::vector<TrackBBox>& boxes)
{
    int best = -1;
    float bestIou = 0;
    for (size_t i = 0; i < boxes.size(); i++) {
        float iou = intersectionOverUnion(box, boxes[i]);
        // With >= against a start of 0, a box that overlaps nothing can still yield an index, so
        // the caller must test the overlap itself. Of two equal overlaps the later wins.
        if (iou >= bestIou) {
            best = (int)i;
            bestIou = iou;
        }
    }
    return best;
}

IOUTracker::IOUTracker()
    : score_min(0.2f), iou_min(0.3f), iou_hold(0.5f), len_min(3), len_cap(10), len_keep(15), next_id(1)
{
}

std::vector<Track> IOUTracker::track_iou(std::vector<std::vector<TrackBBox>> frames)
{
    std::vector<Track> reported;
    for (size_t f = 0; f < frames.size(); f++) {
        std::vector<TrackBBox>& dets = frames[f];
        for (size_t t = 0; t < active.size();) {
            Track& track = active[t];
            bool matched = false;
            int best = highestIOU(track.boxes.back(), dets);
            if (!dets.empty() && best >= 0) {
                float overlap = intersectionOverUnion(track.boxes.back(), dets[(size_t)best]);
                // Above iou_hold the track's last box, score included, replaces the detection, so
                // a small shift does not move the track.
                if (overlap > iou_hold) dets[(size_t)best] = track.boxes.back();
                if (overlap >= iou_min) {
                    track.boxes.push_back(dets[(size_t)best]);
                    track.max_score = std::max(track.max_score, dets[(size_t)best].score);
                    dets.erase(dets.begin() + best);
                    if ((float)(track.boxes.size() - 1) >= len_cap) track.boxes.erase(track.boxes.begin());
                    matched = true;
                }
            }
            if (matched) {
                t++;
                continue;
            }
            if (confirmed(*this, track)) reported.push_back(track);
            track.boxes.erase(track.boxes.begin());
            // With the constructor's values a track holds at most 10 boxes, fewer than len_keep,
            // so its first miss ends it. An emptied track must not stay, because back() is read on
            // the next frame.
            if ((float)track.boxes.size() < len_keep) active.erase(active.begin() + (long)t);
            else t++;
        }
        for (const TrackBBox& d : dets) {
            Track track;
            track.boxes.push_back(d);
            track.max_score = d.score;
            track.start_frame = (int)f;
            track.id = next_id++;
            active.push_back(track);
        }
    }
    for (const Track& track : active)
        if (confirmed(*this, track)) reported.push_back(track);
    return reported;
}
