/* Detection engine, inside: the IoU tracker that links each frame's detections to tracks by box overlap
 * alone. A track is reported once it holds 3 boxes and reached a score of 0.2; a track that finds no match
 * in a frame given to the tracker is reported a last time (when confirmed) and ends. Pure computation; the
 * owner serialises the calls. */
#pragma once

#include <stdint.h>

#include <vector>

struct TrackBBox {
    float x, y, w, h; /* model input pixels: top-left corner and size */
    float score;
    int cls;
    uint64_t pts;
};

struct Track {
    std::vector<TrackBBox> boxes; /* oldest first, at most 10 after every step */
    float max_score = 0;
    int start_frame = 0; /* index in the batch that created it */
    int id = 0;
    int prev_inside = 0, inside = 0, alert = 0; /* written by the alert stage */
};

/* Float, without the +1 pixel; boxes that only touch give 0. */
float intersectionOverUnion(const TrackBBox& a, const TrackBBox& b);
/* Index of the best overlap, the later entry on a tie (an overlap of 0 included); -1 for an empty list. */
int highestIOU(const TrackBBox& box, const std::vector<TrackBBox>& boxes);

class IOUTracker {
public:
    IOUTracker();
    /* One step over a batch of frames (oldest first); answers the tracks reported by the step. */
    std::vector<Track> track_iou(std::vector<std::vector<TrackBBox>> frames);

    float score_min;
    float iou_min;
    float iou_hold;
    float len_min;
    float len_cap;
    float len_keep;
    int next_id;
    std::vector<Track> active;
};
