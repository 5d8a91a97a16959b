/* Test-scene JPEG pictures of the host pipeline.
 *
 * A scene picture (colour bars and a filled box per scene object, seen through the scaler port's crop
 * window, with the processor's look and the regions shown on the port) is encoded once per scene and
 * picture description, with a restart marker after every MCU row. Each frame then re-encodes only the top
 * band that carries the stamp "CH=<chn> SEQ=<seq> PTS=<pts>" in visible digits and splices it in front of
 * the stored rows; a comment segment "qzsim ch=%d seq=%u pts=%llu" after the JFIF header carries the same
 * values for programs. Cost per frame: one band encode (width x 16..48 lines) and one copy of the picture. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "mi_sim.h"

const int kSimSensorWidth = 1920;
const int kSimSensorHeight = 1080;

/* What a region shows, as of its last canvas update. */
struct SimCanvas {
    int format = E_MI_RGN_PIXEL_FORMAT_I4;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;
    uint8_t palette[256][4] = {}; /* alpha, red, green, blue */
};

/* A region on a port's picture. */
struct SimLayer {
    std::shared_ptr<const SimCanvas> canvas;
    int x = 0, y = 0;                  /* top left corner on the port's picture */
    int portWidth = 0, portHeight = 0; /* the port picture's size (0: the encoded size) */
    bool operator==(const SimLayer& o) const
    {
        return canvas == o.canvas && x == o.x && y == o.y && portWidth == o.portWidth && portHeight == o.portHeight;
    }
};

/* The processor's settings that show in the picture. */
struct SimLook {
    int brightness = 50; /* 0..100, 50 neutral */
    int contrast = 50;   /* 0..100, 50 neutral */
    int saturation = 50; /* 0 grey, 50 neutral, up to 127 */
    bool mono = false;   /* night tuning: grey */
    bool neutral() const { return brightness == 50 && contrast == 50 && saturation == 50 && !mono; }
    bool operator==(const SimLook& o) const
    {
        return brightness == o.brightness && contrast == o.contrast && saturation == o.saturation && mono == o.mono;
    }
};

/* Part of the sensor picture, in its pixels; w or h 0: the whole picture. */
struct SimWindow {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const SimWindow& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

struct SimPicture {
    int width = 0;
    int height = 0;
    int quality = 70;
    SimWindow window;
    SimLook look;
    std::vector<SimLayer> layers;
    bool operator==(const SimPicture& o) const
    {
        return width == o.width && height == o.height && quality == o.quality && window == o.window &&
               look == o.look && layers == o.layers;
    }
};

struct SimJpegBase {
    SimPicture pic;
    int bandRows = 0;        /* MCU rows re-encoded per frame; 0: the whole picture is encoded per frame */
    std::vector<MiSimObject> objects;
    std::vector<uint8_t> bytes; /* the scene picture, blank band */
    size_t commentAt = 0;    /* where the stamp comment goes (after APP0) */
    size_t dataStart = 0;    /* first entropy-coded byte */
    size_t bandEnd = 0;      /* first byte of MCU row bandRows (after its restart marker) */
};

/* Prepares the scene picture; 0 on success. */
int sim_jpeg_make_base(const SimPicture& pic, const std::vector<MiSimObject>& objects, SimJpegBase* base);
/* The whole sensor picture at a size, colour or grey. */
int sim_jpeg_make_base(int width, int height, int quality, bool night, const std::vector<MiSimObject>& objects,
                       SimJpegBase* base);
/* One frame of the scene with its stamp and `pad` filler bytes in comment segments; 0 on success. */
int sim_jpeg_make_frame(const SimJpegBase& base, int chn, uint32_t seq, uint64_t pts, size_t pad,
                        std::vector<uint8_t>* out);
/* The stamp comment text of a frame. */
std::string sim_jpeg_stamp(int chn, uint32_t seq, uint64_t pts);

/* Pixels (mi_render.cpp), RGB rows of pic.width pixels. */
/* Rows [y0, y0 + rows) of the scene as the picture sees it. */
void sim_render_scene(uint8_t* rgb, const SimPicture& pic, int y0, int rows, const std::vector<MiSimObject>& objects);
/* The stamp text on a black band of `rows` rows. */
void sim_render_stamp(uint8_t* rgb, int width, int rows, const char* text);
/* The stamp's pixel scale for a picture width. */
int sim_stamp_scale(int width);
void sim_apply_look(uint8_t* rgb, size_t pixels, const SimLook& look);
/* Draws the regions over rows [y0, y0 + rows) of the picture. */
void sim_apply_layers(uint8_t* rgb, const SimPicture& pic, int y0, int rows);
