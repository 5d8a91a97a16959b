# Shared by the stand-ins: record_call TOOL ARGS... appends the line "TOOL ARGS" to /sim/cmd.log.
# The stand-ins only make sense inside the device sandbox, where /sim is the simulator's state folder.
CMD_LOG=/sim/cmd.log

record_call() {
    if [ ! -d /sim ] || [ ! -w /sim ]; then
        echo "$1: stand-in run outside the device sandbox (no /sim)" >&2
        exit 1
    fi
    # One line per call: line breaks inside arguments become spaces.
    _line=$(printf '%s' "$*" | tr '\n' ' ')
    if command -v flock >/dev/null 2>&1; then
        ( flock 9; printf '%s\n' "$_line" >&9 ) 9>>"$CMD_LOG"
    else
        printf '%s\n' "$_line" >>"$CMD_LOG"
    fi
}
