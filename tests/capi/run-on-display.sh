#!/bin/sh
# Runs a host of the C interface on the xcb platform when a display server is
# there (the viewer is an OpenGL widget, which the offscreen platform cannot
# show), else on the platform the environment names.
if [ -n "$DISPLAY" ]; then
    QT_QPA_PLATFORM=xcb
    export QT_QPA_PLATFORM
fi
exec "$@"
