#!/bin/sh
# Saves a picture of one X window (the window of a Windows dialog under Wine) as a PNG.
# Called by the GUI tests: screenshot.sh WINDOW-ID OUTPUT.png. The picture is written
# under a temporary name and renamed, so that the caller sees the file only when complete.
set -e
import -window "$1" "$2.part.png"
mv "$2.part.png" "$2"
