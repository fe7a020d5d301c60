#!/usr/bin/env bash
# The Debian package made from this build: it holds the program, its helper, its data files, desktop files,
# manual page, copyright and changelog, depends on the libraries and programs the application needs, says
# only what this build offers, and passes Debian's own checks (lintian) without an error or a warning.
#   debian_package_test.sh BUILD_DIR DESKTOP_FILE_ID GOOGLE_DRIVE_ENABLED(ON/OFF)
set -euo pipefail
build=$(realpath "$1")
id=$2
google_drive=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/quillmere_*.deb)
[[ -f ${debs[0]} ]] || fail "no quillmere_*.deb was made"
deb=${debs[0]}

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in ./usr/bin/quillmere ./usr/libexec/quillmere/QuillmerePhotoKitHelper ./usr/libexec/quillmere/libquillmere_loopback.so \
         ./usr/share/quillmere/styles/warm_blue.qss ./usr/share/quillmere/icons/folder.svg \
         ./usr/share/quillmere/branding/quillmere-logo.png "./usr/share/applications/$id.desktop" \
         "./usr/share/metainfo/$id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$id.svg" \
         "./usr/share/icons/hicolor/256x256/apps/$id.png" ./usr/share/man/man1/quillmere.1.gz \
         ./usr/share/doc/quillmere/copyright ./usr/share/doc/quillmere/changelog.gz; do
    grep -qxF "$f" "$work/contents" || fail "the package has no $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt6widgets6 libqt6svg6 qt6-qpa-plugins libcurl4 libssl3 libsqlite3-0 libzip4 libsecret-1-0 \
                  rsync xdg-utils "libglib2.0-bin | trash-cli"; do
    [[ $depends == *"$dependency"* ]] || fail "the package does not depend on $dependency: $depends"
done
twice=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort | uniq -d)
[[ -z $twice ]] || fail "the package names $twice more than once: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
[[ $(zcat "$root/usr/share/doc/quillmere/changelog.gz" | dpkg-parsechangelog -l - -S Version) == \
   "$(dpkg-deb -f "$deb" Version)" ]] || fail "the changelog's latest entry is not this version"

# What a person reads before installing, in the desktop's software centre and in the manual: Google Drive
# only where this build offers it.
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
manual=$(zcat "$root/usr/share/man/man1/quillmere.1.gz")
for text in "$(dpkg-deb -f "$deb" Description)" "$(cat "$metainfo")" "$manual"; do
    if [[ $google_drive == ON ]]; then
        [[ $text == *"Google Drive"* ]] || fail "Google Drive is enabled but not named in: $text"
    else
        [[ $text != *"Google Drive"* ]] || fail "Google Drive is off in this build but named in: $text"
    fi
done
[[ $manual == *QUILLMERE_PHOTOS_STANDIN_LIBRARY* && $manual == *quill\\-mere/app.log* ]] ||
    fail "the manual page does not name the Photos stand-in or the log"

# Its notes (I:) do not fail the test; they are shown for whoever reads the log.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian"
}
echo "PASS: $(basename "$deb") holds the program and its files, passes lintian; Depends: $depends"
