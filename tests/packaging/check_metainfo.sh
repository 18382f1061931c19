#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The AppStream metainfo passes appstreamcli on its own, and again where it is installed: the
# tree check also finds the desktop entry it names and the icon, as a software centre would.
#     check_metainfo.sh BUILD_DIR METAINFO
set -eu
build=$1
metainfo=$2
appstreamcli validate --no-net --explain "$metainfo"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cmake --install "$build" --prefix "$tree/usr" >/dev/null
appstreamcli validate-tree --no-net --explain "$tree"
