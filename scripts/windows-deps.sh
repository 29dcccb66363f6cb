#!/usr/bin/env bash
# Builds the Windows libraries the cross build links (x86_64, Debian's MinGW-w64 -posix
# compilers), from Debian's own source packages, and keeps them between runs:
#   - a minimal Qt: Core, Gui, Widgets, Sql, Network, Test, the windows platform plugin, the
#     Vista style, the GIF and ICO readers;
#   - Qt's PostgreSQL and Firebird SQL drivers (qsqlpsql, qsqlibase);
#   - libpq, PostgreSQL 15's client library, without SSL: Debian has no MinGW build of OpenSSL;
#   - fbclient.dll, the Firebird 3 client, with libtommath inside;
#   - libarchive with zlib and Windows' CNG (bcrypt), which reads encrypted ZIP entries;
#   - libdeflate, which inflates the small entries in one piece;
#   - ISA-L's inflate and CRCs, which inflate the large entries block by block;
#   - QtKeychain with the Credential Manager back end.
#
#   scripts/windows-deps.sh        prints the prefix folder on standard output, the rest on
#                                  standard error
#
# Each of those is a part, built and kept on its own in
# ${LUMEDA_CACHE_DIR:-/var/cache/lumeda}/windows-deps/parts/<part>-<key>. A part's key is a hash
# of what decides what it makes: its source package versions, its files in scripts/windows-deps/
# (<part>-*), its build function and the helpers those use, the toolchain file, the versions of
# the cross compiler's and host Qt's packages (and of the host tools it runs), and the keys of
# the parts it is built against. So a change to one part rebuilds it and what is built against
# it (the SQL drivers are built against Qt, libpq and fbclient; QtKeychain against Qt), nothing
# else. A part is built in work/ under a lock of its own and renamed into place when finished,
# so an interrupted build is never taken for a part; the next build of that part clears what it
# left. The prefix the project uses, windows-deps/<key> (a hash of the parts' keys), is the parts
# linked together, made under the cache's lock and renamed into place too. The three prefixes
# used last are kept, and the three versions of each part used last. Source packages are kept
# in downloads/.
# LUMEDA_JOBS sets the number of build jobs (default: the cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# Debian source packages: name, version, the release that has it. QtKeychain is trixie's,
# built against bookworm's Qt: bookworm's 0.13.2 is not served by the mirror, and only the
# upstream tarball of trixie's is (see fetch_upstream_tarball).
qtbase_source=(qt6-base 6.4.2+dfsg-10 bookworm)
postgresql_source=(postgresql-15 15.18-0+deb12u1 bookworm)
libarchive_source=(libarchive 3.6.2-1+deb12u5 bookworm)
libdeflate_source=(libdeflate 1.14-1 bookworm)
isal_source=(libisal 2.30.0-5 bookworm)
firebird_source=(firebird3.0 3.0.11.33637.ds4-2+deb12u1 bookworm)
firebird_dev_package=(firebird-dev 3.0.11.33637.ds4-2+deb12u1 bookworm)
libtommath_source=(libtommath 1.2.0-6+deb12u1 bookworm)
qtkeychain_source=(qtkeychain 0.15.0-1 trixie)
# The packages whose versions decide what the build makes.
toolchain_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
                    binutils-mingw-w64-x86-64 libz-mingw-w64-dev qt6-base-dev-tools)

triple=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
patches=$repo/scripts/windows-deps

log() { echo "windows-deps: $*" >&2; }
die() {
    log "$*"
    exit 1
}

./scripts/install-deps.sh windows >&2

host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
[ "${host_qt%%+*}" = "${qtbase_source[1]%%+*}" ] ||
    die "the host's Qt tools are $host_qt, the Windows Qt is ${qtbase_source[1]}: they must match"

jobs=${LUMEDA_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8

cache=${LUMEDA_CACHE_DIR:-/var/cache/lumeda}/windows-deps
parts_dir=$cache/parts
mkdir -p "$cache/downloads" "$parts_dir"
hex16=$(printf '[0-9a-f]%.0s' {1..16})

# The parts, in an order that builds each after those it is built against; the source packages
# each one fetches; the helpers every build uses.
parts=(qtbase libpq fbclient libarchive libdeflate isal sqldrivers qtkeychain)
declare -A part_sources=([qtbase]=qtbase_source [libpq]=postgresql_source
    [fbclient]="firebird_source libtommath_source firebird_dev_package"
    [libarchive]=libarchive_source [libdeflate]=libdeflate_source [isal]=isal_source
    [sqldrivers]=qtbase_source
    [qtkeychain]=qtkeychain_source)
declare -A part_needs=([sqldrivers]="qtbase libpq fbclient" [qtkeychain]=qtbase)
declare -A part_functions=([fbclient]="build_fbclient generate_fbclient_sources")
# Host packages whose versions decide what a part makes: Firebird's gpre writes two of the
# client's sources, ICU's headers go into one; nasm assembles most of ISA-L.
declare -A part_host_packages=([fbclient]="firebird3.0-utils libicu-dev" [isal]=nasm)
build_helpers="step apply_patches cmake_cross fetch_source fetch_upstream_tarball fetch_binary_package
    reproducible_build"
# step NAME COMMAND...: runs COMMAND with its output in the log NAME, says how long it took and
# shows the end of the log when it fails.
step() {
    local name=$1 start=$SECONDS
    shift
    if ! "$@" >"$work/logs/$name.log" 2>&1; then
        tail -n 80 "$work/logs/$name.log" >&2
        die "$name failed (after $((SECONDS - start)) s); $work is kept for a look"
    fi
    log "$name: $((SECONDS - start)) s"
}

# A private apt configuration per Debian release, beside the downloads: the machine's own
# sources and settings stay as they are.
apt_dir() {
    local release=$1 dir=$cache/apt/$1
    if [ ! -d "$dir/lists" ]; then
        mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/cache/archives/partial"
        if [ "$release" = bookworm ]; then
            # The machine's bookworm sources, updates and security included, with their sources.
            sed 's/^Types:.*/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources \
                >"$dir/sources/debian.sources"
        else
            local uri
            uri=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ {print $2; exit}' \
                /etc/apt/sources.list.d/debian.sources)
            printf '%s\n' "Types: deb-src" "URIs: ${uri:-http://deb.debian.org/debian}" \
                "Suites: $release" "Components: main" \
                "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
                >"$dir/sources/debian.sources"
        fi
    fi
    echo "$dir"
}
# Parts build side by side, here and in other runs on the same cache: one apt at a time.
apt_private() {
    local dir
    dir=$(apt_dir "$1")
    shift
    flock "$cache/.lock-apt" apt-get -q -o Dir::Etc::sourcelist=/dev/null \
        -o Dir::Etc::sourceparts="$dir/sources" -o Dir::State::Lists="$dir/lists" \
        -o Dir::Cache="$dir/cache" -o Dir::State::status=/dev/null \
        -o APT::Sandbox::User=root "$@"
}

# The archives' indexes, once per run that fetches: their signatures vouch for every file
# downloaded.
indexes_updated=
update_indexes() {
    apt_private bookworm update
    apt_private trixie update
}

# fetch_source NAME VERSION RELEASE [sha1-signed]: downloads a source package (apt checks each
# file against the signed index) and unpacks it with dpkg-source, which checks the maintainer's
# signature of the .dsc and the checksums of the files it names, and applies Debian's patches.
# gpgv refuses a .dsc signed with SHA-1 (sha1-signed): that one is unpacked without the
# signature check, its files being vouched for by the signed index already.
fetch_source() {
    local name=$1 version=$2 release=$3 signature=(--require-valid-signature)
    [ "${4:-}" != sha1-signed ] || signature=()
    (cd "$cache/downloads" && apt_private "$release" source --download-only "$name=$version")
    dpkg-source "${signature[@]}" --require-strong-checksums -x \
        "$cache/downloads/${name}_${version#*:}.dsc" "$work/src/$name"
}

# fetch_upstream_tarball NAME VERSION RELEASE: only the upstream tarball of a source package,
# checked against the checksum in the release's signed index, unpacked without Debian's
# packaging.
fetch_upstream_tarball() {
    local name=$1 version=$2 release=$3 uri file size hash
    read -r uri file size hash < <(cd "$work" && apt_private "$release" source --print-uris \
        "$name=$version" | grep "^'.*\.orig\.tar\.")
    uri=${uri//\'/}
    if ! echo "${hash#SHA256:}  $cache/downloads/$file" | sha256sum --quiet -c 2>/dev/null; then
        /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$uri" \
            "$cache/downloads/$file" "$hash"
    fi
    mkdir -p "$work/src/$name"
    tar -C "$work/src/$name" --strip-components=1 -xf "$cache/downloads/$file"
}

# fetch_binary_package NAME VERSION RELEASE: downloads a .deb, checked against the signed index.
fetch_binary_package() {
    (cd "$cache/downloads" && apt_private "$3" download "$1=$2")
}

apply_patches() {
    local dir=$1 component=$2 p
    for p in "$patches/$component"-*.patch; do
        patch -d "$dir" -p1 --forward --no-backup-if-mismatch <"$p"
    done
}

# reproducible_build: what makes a part the same bytes wherever the cache is and whenever it is
# built, for the build functions to hand on: the work folder mapped away in the code
# (__FILE__), no link time in the PE header and the export table, and a fixed date for the
# tools that would write the time (gcc's __DATE__, Qt's rcc for its resources). The parts are
# built against each other through linked_stage, a link to the stage inside the CMake build
# folder: Ninja names what lies there by relative paths, and the linker orders a DLL's imports
# by the paths of the import libraries, which for absolute ones would follow the cache's place.
reproducible_build() {
    prefix_map="-ffile-prefix-map=$work/="
    link_flags="-Wl,--no-insert-timestamp"
    export SOURCE_DATE_EPOCH=1
    linked_stage=$work/build/stage
}

# cmake_cross NAME SOURCE OPTION...: configures, builds and installs a CMake project into the
# stage, then removes its build folder (one per part).
cmake_cross() {
    local name=$1 source=$2
    shift 2
    local build=$work/build
    mkdir -p "$build"
    ln -sfn ../stage "$linked_stage"
    step "$name-configure" env CFLAGS="$prefix_map" CXXFLAGS="$prefix_map" LDFLAGS="$link_flags" \
        cmake -S "$source" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMEDA_WINDOWS_PREFIX="$linked_stage" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" "$@"
    step "$name-build" cmake --build "$build" -j"$jobs"
    step "$name-install" cmake --install "$build"
    rm -rf "$build"
}

build_qtbase() {
    local src=$work/src/qt6-base
    step qtbase-fetch fetch_source "${qtbase_source[@]}"
    step qtbase-patch apply_patches "$src" qtbase
    # Only what the tool and its tests use; the SQL drivers are a part of their own. The MIME
    # database goes in compressed by Qt's own script, whose gzip header has no time in it.
    cmake_cross qtbase "$src" -DQT_AVOID_CMAKE_ARCHIVING_API=ON -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_BUILD_MANUAL_TESTS=OFF \
        -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_sql=ON -DFEATURE_network=ON \
        -DFEATURE_testlib=ON -DFEATURE_gif=ON -DFEATURE_ico=ON -DFEATURE_png=ON \
        -DFEATURE_style_windowsvista=ON -DFEATURE_jpeg=OFF -DFEATURE_dbus=OFF \
        -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_sql_sqlite=OFF \
        -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_ibase=OFF \
        -DFEATURE_sql_mysql=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF
    rm -rf "$src"
}

# libpq keeps the folders it was configured with (where it looks for pg_service.conf): a
# fixed prefix, installed through DESTDIR into the stage.
build_libpq() {
    local src=$work/src/postgresql-15 prefix=/usr/local
    step libpq-fetch fetch_source "${postgresql_source[@]}"
    step libpq-configure bash -c "cd '$src' && ./configure --host=$triple --prefix=$prefix \
        CC=$triple-gcc-posix CFLAGS='-O2 $prefix_map' LDFLAGS='$link_flags' \
        --without-readline --without-zlib --without-icu --without-openssl --without-gssapi \
        --without-ldap --without-libxml --without-lz4 --without-zstd"
    step libpq-build bash -c "make -C '$src/src/include' -j$jobs &&
        make -C '$src/src/interfaces/libpq' -j$jobs"
    step libpq-install bash -c "make -C '$src/src/include' install DESTDIR='$work/install' &&
        make -C '$src/src/interfaces/libpq' install DESTDIR='$work/install'"
    cp -a "$work/install$prefix/." "$stage/"
    rm -rf "$src" "$work/install"
}

# generate_fbclient_sources SOURCE GENERATED: makes on the host what Debian's repack of
# Firebird leaves out and its client needs, as Firebird's own make files do: the interface
# header (cloop), the parser's token header (btyacc), autoconfig.h (from the MSVC one, whose
# architecture tests are MSVC's), and yvalve's array.cpp and blob.cpp from their embedded SQL
# (Debian's gpre, of the same version, against an empty database under the name the .epp files
# give it, made embedded in a Firebird root of its own).
generate_fbclient_sources() {
    local src=$1 gen=$2 f
    mkdir -p "$gen/parse" "$gen/root" "$gen/lock" "$gen/db"
    g++ -O1 -w -o "$gen/cloop" "$src"/extern/cloop/src/cloop/*.cpp
    "$gen/cloop" "$src/src/include/firebird/FirebirdInterface.idl" c++ \
        "$src/src/include/firebird/IdlFbInterfaces.h" IDL_FB_INTERFACES_H Firebird I
    make -C "$src/extern/btyacc" CC=gcc CFLAGS="-O1 -w" btyacc
    sed -n '/%type .*/p' "$src/src/dsql/parse.y" >"$gen/parse/types.y"
    sed 's/%type .*//' "$src/src/dsql/parse.y" >"$gen/parse/y.y"
    (cd "$gen/parse" && "$src/extern/btyacc/btyacc" -l -d -S "$src/src/dsql/btyacc_fb.ske" y.y)
    cp "$gen/parse/y_tab.h" "$src/src/include/gen/parse.h"
    sed 's/defined(_M_IX86)/defined(__i386__)/; s/defined(_M_AMD64)/defined(__x86_64__)/' \
        "$src/src/include/gen/autoconfig_msvc.h" >"$src/src/include/gen/autoconfig.h"
    cp /etc/firebird/3.0/plugins.conf "$gen/root/"
    ln -s /usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg "$gen/root/firebird.msg"
    echo "ServerMode = Super" >"$gen/root/firebird.conf"
    echo "create database '$gen/db/yachts.lnk'; commit;" |
        FIREBIRD="$gen/root" FIREBIRD_LOCK="$gen/lock" isql-fb -q -b -user SYSDBA
    for f in array blob; do
        FIREBIRD="$gen/root" FIREBIRD_LOCK="$gen/lock" \
            gpre -n -m -b "$gen/db/" "$src/src/yvalve/$f.epp" "$gen/$f.cpp"
    done
}

# fbclient.dll from the firebird3.0 source, with libtommath's from its own source package
# (the repack leaves out the copy in extern/); its build file is fbclient-build.cmake. ICU's
# headers are the host's: the client loads ICU at run time only for what the tool never asks.
# The headers Qt's driver includes are the -dev package's, of the same version.
build_fbclient() {
    local src=$work/src/firebird3.0 gen=$work/generated deb
    step fbclient-fetch fetch_source "${firebird_source[@]}"
    step libtommath-fetch fetch_source "${libtommath_source[@]}" sha1-signed
    step fbclient-patch apply_patches "$src" fbclient
    step fbclient-generate generate_fbclient_sources "$src" "$gen"
    mkdir -p "$work/fbclient-build" "$gen/icu"
    cp "$patches/fbclient-build.cmake" "$work/fbclient-build/CMakeLists.txt"
    ln -s /usr/include/unicode "$gen/icu/unicode"
    cmake_cross fbclient "$work/fbclient-build" -DFB_SOURCE="$src" -DFB_GENERATED="$gen" \
        -DTOMMATH_SOURCE="$work/src/libtommath" -DICU_INCLUDE="$gen/icu"
    step fbclient-headers-fetch fetch_binary_package "${firebird_dev_package[@]}"
    deb=$(ls "$cache/downloads/${firebird_dev_package[0]}_${firebird_dev_package[1]#*:}"_*.deb)
    dpkg-deb -x "$deb" "$work/firebird-dev"
    cp -r "$work/firebird-dev/usr/include/." "$stage/include/"
    rm -rf "$src" "$work/src/libtommath" "$gen" "$work/fbclient-build" "$work/firebird-dev"
}

build_sqldrivers() {
    local src=$work/src/qt6-base
    step sqldrivers-fetch fetch_source "${qtbase_source[@]}"
    cmake_cross sqldrivers "$src/src/plugins/sqldrivers" \
        -DFEATURE_sql_psql=ON -DFEATURE_sql_ibase=ON -DFEATURE_sql_sqlite=OFF \
        -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_oci=OFF \
        -DFEATURE_sql_db2=OFF \
        -DPostgreSQL_INCLUDE_DIR="$linked_stage/include" \
        -DPostgreSQL_TYPE_INCLUDE_DIR="$linked_stage/include/postgresql/15/server" \
        -DPostgreSQL_LIBRARY="$linked_stage/lib/libpq.a" \
        -DInterbase_INCLUDE_DIR="$linked_stage/include" \
        -DInterbase_LIBRARY="$linked_stage/lib/libfbclient.dll.a"
    rm -rf "$src"
}

build_libarchive() {
    local src=$work/src/libarchive
    step libarchive-fetch fetch_source "${libarchive_source[@]}"
    step libarchive-patch apply_patches "$src" libarchive
    cmake_cross libarchive "$src" -DENABLE_ZLIB=ON -DENABLE_CNG=ON -DENABLE_OPENSSL=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF \
        -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF \
        -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF \
        -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
        -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=ON
    local imports
    imports=$("$triple-objdump" -p "$stage/bin/libarchive.dll")
    grep -qi 'DLL Name: bcrypt.dll' <<<"$imports" ||
        die "libarchive was built without CNG: encrypted ZIP entries would not be read"
    rm -rf "$src"
}

build_libdeflate() {
    local src=$work/src/libdeflate
    step libdeflate-fetch fetch_source "${libdeflate_source[@]}"
    # Its Makefile makes the DLL and its import library when CC is a MinGW compiler; its
    # install target would leave the import library out.
    step libdeflate-build make -C "$src" -j"$jobs" CC="$triple-gcc-posix" CFLAGS="$prefix_map" \
        LDFLAGS="$link_flags" libdeflate.dll
    install -D -m755 "$src/libdeflate.dll" "$stage/bin/libdeflate.dll"
    install -D -m644 "$src/libdeflate.lib" "$stage/lib/libdeflate.dll.a"
    install -D -m644 "$src/libdeflate.h" "$stage/include/libdeflate.h"
    rm -rf "$src"
}

# ISA-L's own make file for MinGW, with only inflate/deflate and the CRCs: a static library,
# its assembly for each processor level picked at run time. Without --reproducible nasm writes
# the time into each object's header. The make file installs nothing and there is no .pc file;
# the headers go where `#include <isa-l/igzip_lib.h>` finds them, as in Debian's libisal-dev.
build_isal() {
    local src=$work/src/libisal
    step isal-fetch fetch_source "${isal_source[@]}"
    step isal-build make -C "$src" -f Makefile.unx -j"$jobs" lib arch=mingw units="igzip crc" \
        CC="$triple-gcc-posix" AR="$triple-ar" AS="nasm --reproducible" CFLAGS_mingw="$prefix_map"
    install -D -m644 "$src/bin/isa-l.a" "$stage/lib/libisal.a"
    install -D -m644 -t "$stage/include/isa-l" "$src/include/igzip_lib.h" "$src/include/crc.h"
    rm -rf "$src"
}

build_qtkeychain() {
    local src=$work/src/qtkeychain
    step qtkeychain-fetch fetch_upstream_tarball "${qtkeychain_source[@]}"
    step qtkeychain-patch apply_patches "$src" qtkeychain
    cmake_cross qtkeychain "$src" -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF \
        -DBUILD_TEST_APPLICATION=OFF -DBUILD_TESTING=OFF -DUSE_CREDENTIAL_STORE=ON
    rm -rf "$src"
}

toolchain_text() {
    echo "toolchain:"
    dpkg-query -W -f='  ${Package} ${Version}\n' "${toolchain_packages[@]}"
    (cd "$repo" && sha256sum cmake/mingw-w64-x86_64.cmake | sed 's/^/  /')
}

# part_key_text PART: what decides what the part makes.
declare -A part_keys
part_key_text() {
    local part=$1 sources dependency
    echo "part: $part"
    echo "sources:"
    for sources in ${part_sources[$part]}; do
        sources="$sources[*]"
        echo "  ${!sources}"
    done
    toolchain_text
    [ -z "${part_host_packages[$part]:-}" ] ||
        dpkg-query -W -f='  ${Package} ${Version}\n' ${part_host_packages[$part]}
    echo "files:"
    (cd "$repo" && find scripts/windows-deps -name "$part-*" -type f | LC_ALL=C sort |
        xargs -r sha256sum | sed 's/^/  /')
    echo "built against:"
    for dependency in ${part_needs[$part]:-}; do
        echo "  $dependency ${part_keys[$dependency]}"
    done
    echo "functions:"
    declare -f $build_helpers ${part_functions[$part]:-build_$part}
}
for part in "${parts[@]}"; do
    part_keys[$part]=$(part_key_text "$part" | sha256sum | cut -c1-16)
done
prefix_key_text() {
    for part in "${parts[@]}"; do
        echo "$part ${part_keys[$part]}"
    done
}
key=$(prefix_key_text | sha256sum | cut -c1-16)
prefix=$cache/$key

# ensure_part PART: the part's folder, built first when it is not in the cache. Under the
# part's own lock: a second run that needs it waits and then finds it.
ensure_part() {
    local part=$1 lock
    local folder=$parts_dir/$part-${part_keys[$part]}
    exec {lock}>"$parts_dir/.lock-$part"
    flock "$lock"
    [ -d "$folder" ] || build_part "$part" "$folder"
    # Keeps the three versions used last, so that switching between branches does not rebuild.
    touch "$folder"
    ls -1dt "$parts_dir/$part"-$hex16 | tail -n +4 | xargs -r rm -rf
    exec {lock}>&-
}

# build_part PART FOLDER: builds in work/ into a stage that holds the parts it is built
# against, keeps what the build added or changed and renames that into place.
build_part() {
    local part=$1 folder=$2 started=$SECONDS dependency file
    rm -rf "$cache/work/$part"-*
    work=$cache/work/$part-${part_keys[$part]}
    stage=$work/stage
    mkdir -p "$work/logs" "$work/src" "$work/against" "$stage"
    log "building $part with $jobs jobs, logs in $work/logs"
    for dependency in ${part_needs[$part]:-}; do
        cp -al "$parts_dir/$dependency-${part_keys[$dependency]}/." "$work/against/"
    done
    cp -a "$work/against/." "$stage/"
    reproducible_build
    if [ -z "$indexes_updated" ]; then
        step indexes update_indexes
        indexes_updated=yes
    fi
    "build_$part"
    (cd "$work/against" && find . ! -type d) | while read -r file; do
        if cmp -s "$work/against/$file" "$stage/$file"; then
            rm "$stage/$file"
        fi
    done
    [ -z "${part_needs[$part]:-}" ] || find "$stage" -mindepth 1 -type d -empty -delete
    mv -T "$stage" "$folder"
    rm -rf "$work"
    log "built $part in $((SECONDS - started)) s, $(du -sh "$folder" | cut -f1)"
}

# Keeps the three prefixes used last.
use_prefix() {
    touch "$prefix"
    ls -1dt "$cache"/$hex16 | tail -n +4 | xargs -r rm -rf
    echo "$prefix"
}

if [ ! -d "$prefix" ]; then
    side=
    trap '[ -z "$side" ] || kill -- -"$side" 2>/dev/null || true' EXIT
    trap 'exit 1' INT TERM
    started=$SECONDS
    # The parts that need no Qt are built with one job while Qt builds: most of their time is
    # spent in configure scripts and host-side steps, which run one after the other. They run
    # in a process group of their own, which a failure stops as a whole.
    set -m
    (
        jobs=1
        for part in libpq fbclient libarchive libdeflate isal; do
            ensure_part $part
        done
    ) &
    side=$!
    set +m
    ensure_part qtbase
    wait $side || die "the parts beside Qt failed"
    side=
    ensure_part sqldrivers
    ensure_part qtkeychain
    log "the parts are ready after $((SECONDS - started)) s"
fi

# The prefix, the parts linked together, made under the cache's lock; a second run waits and
# then finds it. Parts built against others hold only what they added or changed, so later
# parts go over earlier ones.
exec 9>"$cache/.lock"
flock 9
if [ -d "$prefix" ]; then
    log "using $prefix"
else
    assembly=$cache/assembly-$key
    rm -rf "$cache"/assembly-*
    mkdir "$assembly"
    for part in "${parts[@]}"; do
        cp -al --remove-destination "$parts_dir/$part-${part_keys[$part]}/." "$assembly/"
    done
    prefix_key_text >"$assembly/windows-deps-key.txt"
    mv -T "$assembly" "$prefix"
    log "made $prefix ($(du -sh "$prefix" | cut -f1))"
fi
use_prefix
