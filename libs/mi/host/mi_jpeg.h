/* Test-scene JPEG pictures of the host pipeline.
 *
 * A scene picture (colour bars, grey at night, a filled box per scene object) is encoded once per scene,
 * size and quality, with a restart marker after every MCU row. Each frame then re-encodes only the top band
 * that carries the stamp "CH=<chn> SEQ=<seq> PTS=<pts>" in visible digits and splices it in front of the
 * stored rows; a comment segment "qzsim ch=%d seq=%u pts=%llu" after the JFIF header carries the same
 * values for programs. Cost per frame: one band encode (width x 16..48 lines) and one copy of the picture. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mi_sim.h"

struct SimJpegBase {
    int width = 0;
    int height = 0;
    int quality = 0;
    int bandRows = 0;        /* MCU rows re-encoded per frame; 0: the whole picture is encoded per frame */
    bool night = false;
    std::vector<MiSimObject> objects;
    std::vector<uint8_t> bytes; /* the scene picture, blank band */
    size_t commentAt = 0;    /* where the stamp comment goes (after APP0) */
    size_t dataStart = 0;    /* first entropy-coded byte */
    size_t bandEnd = 0;      /* first byte of MCU row bandRows (after its restart marker) */
};

/* Prepares the scene picture; 0 on success. */
int sim_jpeg_make_base(int width, int height, int quality, bool night, const std::vector<MiSimObject>& objects,
                       SimJpegBase* base);
/* One frame of the scene with its stamp and `pad` filler bytes in comment segments; 0 on success. */
int sim_jpeg_make_frame(const SimJpegBase& base, int chn, uint32_t seq, uint64_t pts, size_t pad,
                        std::vector<uint8_t>* out);
/* The stamp comment text of a frame. */
std::string sim_jpeg_stamp(int chn, uint32_t seq, uint64_t pts);
