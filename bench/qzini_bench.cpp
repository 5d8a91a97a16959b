// INI library costs: a lookup on a settings-sized file, and a write-through set (render, temporary, sync,
// rename). Scratch files live in a folder under the build tree that is removed afterwards.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qz_ini.h"

namespace {

const int KEYS = 200;

// A file of 20 sections with 10 keys each; returns its path, or "" on failure.
std::string make_file(std::string* dir)
{
    std::string templ = std::string(QZ_BENCH_SCRATCH) + "/qzini.XXXXXX";
    if (!mkdtemp(&templ[0])) return "";
    *dir = templ;
    std::string path = templ + "/sys.conf", text = "[header]\ncode=11223344\n";
    for (int k = 0; k < KEYS; k++) {
        if (k % 10 == 0) text += "[section" + std::to_string(k / 10) + "]\n";
        text += "key" + std::to_string(k) + "=" + std::to_string(k * 7) + "\n";
    }
    text += "[footer]\ncode=44332211\n";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return "";
    fputs(text.c_str(), f);
    fclose(f);
    return path;
}

void remove_file(const std::string& dir, const std::string& path)
{
    unlink(path.c_str());
    unlink((path + ".tmp").c_str());
    rmdir(dir.c_str());
}

void BM_GetIntOf200Keys(benchmark::State& state)
{
    std::string dir, path = make_file(&dir);
    INI_HANDLE ini = path.empty() ? nullptr : qz_ini_open(path.c_str());
    if (!ini) {
        state.SkipWithError("cannot make the INI file");
        return;
    }
    int k = 0;
    for (auto _ : state) {
        char key[48];
        snprintf(key, sizeof key, "section%d:key%d", (k % KEYS) / 10, k % KEYS);
        benchmark::DoNotOptimize(qz_ini_getint(ini, key, -1));
        k += 37;
    }
    qz_ini_close(ini);
    remove_file(dir, path);
}
BENCHMARK(BM_GetIntOf200Keys);

void BM_SetIntWriteThrough(benchmark::State& state)
{
    std::string dir, path = make_file(&dir);
    INI_HANDLE ini = path.empty() ? nullptr : qz_ini_open(path.c_str());
    if (!ini) {
        state.SkipWithError("cannot make the INI file");
        return;
    }
    int v = 0;
    for (auto _ : state) {
        if (qz_ini_setint(ini, "section10:key105", v++) != 0) {
            state.SkipWithError("set failed");
            break;
        }
    }
    qz_ini_close(ini);
    remove_file(dir, path);
}
BENCHMARK(BM_SetIntWriteThrough);

} // namespace
