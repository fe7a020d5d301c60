#!/usr/bin/env bash
# The Debian package made from this build: it holds the program, its helper, its data files and desktop
# files, and depends on the libraries and programs the application needs.
#   debian_package_test.sh BUILD_DIR DESKTOP_FILE_ID
set -euo pipefail
build=$(realpath "$1")
id=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/quillmere_*.deb)
[[ -f ${debs[0]} ]] || fail "no quillmere_*.deb was made"
deb=${debs[0]}

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in ./usr/bin/quillmere ./usr/libexec/quillmere/QuillmerePhotoKitHelper \
         ./usr/share/quillmere/styles/warm_blue.qss ./usr/share/quillmere/icons/folder.svg \
         ./usr/share/quillmere/branding/quillmere-logo.png "./usr/share/applications/$id.desktop" \
         "./usr/share/metainfo/$id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$id.svg" \
         "./usr/share/icons/hicolor/256x256/apps/$id.png"; do
    grep -qxF "$f" "$work/contents" || fail "the package has no $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt6widgets6 libqt6svg6 qt6-qpa-plugins libcurl4 libssl3 libsqlite3-0 libzip4 libsecret-1-0 \
                  rsync xdg-utils "libglib2.0-bin | trash-cli"; do
    [[ $depends == *"$dependency"* ]] || fail "the package does not depend on $dependency: $depends"
done
echo "PASS: $(basename "$deb") holds the program and its files; Depends: $depends"
