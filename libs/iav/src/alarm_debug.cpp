/* Detection engine: the debug helpers behind "SS_ALGO_A" and "SS_ALGO_S": a reader of one key of an INI
 * file (the section has no end: keys of later sections match too, and a key matches any key it begins) and
 * the frame dump. A dump writes the whole frame buffer (about 340 KB at 640 x 352) to the next
 * dla_post_<n>.argb of the directory, every frame while dumps are on. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "sstar_alarm_priv.h"

namespace {

const int kLineLen = 1024;

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* The value of a key line: after the first '=', leading spaces skipped, without the line's end. */
void copy_value(const char* line, char* value, int size)
{
    const char* v = strchr(line, '=') + 1;
    while (*v == ' ') v++;
    size_t n = strcspn(v, "\r\n");
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(value, v, n);
    value[n] = '\0';
}

}  // namespace

int getIniKeyString(const char* section, const char* key, const char* file, char* value, int size)
{
    if (!section || !key || !file || !value || size < 1) return -1;
    char header[kLineLen];
    snprintf(header, sizeof header, "[%s]", section);
    FILE* f = fopen(file, "r");
    if (!f) {
        perror("fopen");
        return -1;
    }
    char line[kLineLen];
    bool inSection = false;
    int ret = -1;
    while (fgets(line, sizeof line, f)) {
        if (starts_with(line, "//") || line[0] == '#') continue;
        if (!inSection) {
            inSection = starts_with(line, header);
            continue;
        }
        if (strchr(line, '=') && starts_with(line, key)) {
            copy_value(line, value, size);
            ret = 0;
            break;
        }
    }
    fclose(f);
    return ret;
}

int save_buffer_to_file(const void* data, unsigned int size, const char* dir, unsigned int count)
{
    (void)count;
    if (!dir || strcmp(dir, "0") == 0) {
        debug++;
        return 0;
    }
    char path[ALARM_PATH_LEN];
    snprintf(path, sizeof path, "%s/dla_post_%d.argb", dir, debug);
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        printf("fail to open :%s %s\n", path, strerror(errno));
        return fd;
    }
    int written = data ? (int)write(fd, data, size) : 0;
    printf("write %d bytes\n", written);
    printf("write %s names\n", path);
    close(fd);
    debug++;
    return written;
}
