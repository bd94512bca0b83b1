#!/bin/sh
# Usage: run-on-display.sh GL_DRIVER COMMAND [ARGUMENT...]
#
# Runs a host of the C interface on the xcb platform when a display server is
# there (the viewer is an OpenGL widget, which the offscreen platform cannot
# show), else on the platform the environment names.
#
# GL_DRIVER (may be empty) is the system's GL driver, preloaded under a
# display so that it stays loaded until the leak check at the process's end.
# Mesa unloads its driver when the display closes (a host that destroys its
# application closes it); blocks the driver keeps for the process would then
# be reported from a module the check can no longer name, with stacks that
# stop inside the driver, built without frame pointers. Kept loaded, those
# blocks stay reachable, and the suppressions need not guess at stacks.
driver="$1"
shift
if [ -n "$DISPLAY" ]; then
    QT_QPA_PLATFORM=xcb
    export QT_QPA_PLATFORM
    if [ -n "$driver" ] && [ -f "$driver" ]; then
        LD_PRELOAD="$driver${LD_PRELOAD:+ $LD_PRELOAD}"
        export LD_PRELOAD
    fi
fi
exec "$@"
