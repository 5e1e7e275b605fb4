# Shared helpers of the project's scripts (sourced, not run).

# Runs a command as root: directly when already root, else through sudo.
vccbs_as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# What every configure of the project needs, whatever it builds: the store module
# links libcurl and nlohmann-json on Linux. Scripts add their own on top.
VCCBS_BUILD_PACKAGES="cmake ninja-build pkg-config libcrypto++-dev libsqlite3-dev libcurl4-openssl-dev
    nlohmann-json3-dev"

# vccbs_apt_install PACKAGE...: installs the packages that are not installed yet,
# quickly doing nothing when all are present.
vccbs_apt_install() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    vccbs_as_root apt-get update -qq
    vccbs_as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# Adds deb-src entries mirroring the machine's deb entries, so that apt-get source
# works; done once.
vccbs_enable_deb_src() {
    local list=/etc/apt/sources.list.d/vccbs-deb-src.sources
    if apt-get source --print-uris libcrypto++ >/dev/null 2>&1; then
        return 0
    fi
    if [ ! -f "$list" ]; then
        local tmp
        tmp=$(mktemp)
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
        fi
        if [ -f /etc/apt/sources.list ]; then
            grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' >"$tmp.list" || true
            [ -s "$tmp.list" ] && vccbs_as_root cp "$tmp.list" /etc/apt/sources.list.d/vccbs-deb-src.list
            rm -f "$tmp.list"
        fi
        [ -s "$tmp" ] && vccbs_as_root cp "$tmp" "$list"
        rm -f "$tmp"
    fi
    vccbs_as_root apt-get update -qq
}

# Number of parallel jobs: VCCBS_JOBS, else one per core.
vccbs_jobs() { echo "${VCCBS_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# vccbs_locked DIR COMMAND...: runs COMMAND (a program or a function) while this
# process holds DIR's build lock (DIR/.build-lock, made with DIR). Two builds
# writing one folder at once (two scripts sharing a folder, such as crash.sh and
# the gcc stage of test.sh, or one script started twice) each see the other's
# objects as stale and rewrite them while the other links: a link then fails
# with undefined symbols of a half-written object, and the next build passes.
# A second build of the folder waits for the first.
vccbs_locked() {
    local dir=$1
    shift
    mkdir -p "$dir"
    (
        if ! flock -n 8; then
            echo "another build is writing $dir: waiting for it" >&2
            flock 8
        fi
        "$@"
    ) 8>"$dir/.build-lock"
}

# vccbs_build DIR LOGS [TARGET...] -- CMAKE_ARGS...: configures the build folder
# DIR of this checkout's sources (Ninja; an existing folder is reused) with the
# given CMake arguments and builds the targets (all when none are given) with
# vccbs_jobs jobs. The output goes to LOGS.configure.log and LOGS.build.log;
# when a step fails, its errors are printed and the status is 1.
vccbs_build() {
    local dir=$1 logs=$2 src targets=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    vccbs_locked "$dir" vccbs_build_held "$src" "$dir" "$logs" "${#targets[@]}" "${targets[@]}" "$@"
}

# The steps of vccbs_build, under the folder's lock.
vccbs_build_held() {
    local src=$1 dir=$2 logs=$3 count=$4
    shift 4
    local targets=("${@:1:$count}")
    shift "$count"
    cmake -S "$src" -B "$dir" -G Ninja "$@" >"$logs.configure.log" 2>&1 ||
        { cat "$logs.configure.log"; return 1; }
    ninja -C "$dir" -j"$(vccbs_jobs)" "${targets[@]}" >"$logs.build.log" 2>&1 ||
        { grep -E -A12 'FAILED:|error:' "$logs.build.log" | head -150; return 1; }
}

# vccbs_fuzz_seeds ROOT TARGET: prints the seed folders kept in the sources for
# one fuzz target: fuzz/<area>/corpus/TARGET/ and fuzz/<area>/corpus/ itself
# (its files serve every target of the area), for the area whose CMakeLists.txt
# declares the target.
vccbs_fuzz_seeds() {
    local root=$1 name=$2 area
    for area in "$root"/fuzz/*/; do
        area=${area%/}
        grep -Eq "vccbs_add_fuzzer\\([[:space:]]*$name([[:space:]]|\\))" "$area/CMakeLists.txt" 2>/dev/null ||
            continue
        [ -d "$area/corpus/$name" ] && echo "$area/corpus/$name"
        [ -d "$area/corpus" ] && echo "$area/corpus"
    done
    return 0
}

# vccbs_fuzz_own_seeds ROOT TARGET: the number of seed files in the target's own
# folder, fuzz/<area>/corpus/TARGET/ (the area's shared files do not count: a
# target needs seeds of the form it reads).
vccbs_fuzz_own_seeds() {
    local root=$1 name=$2 area count=0
    for area in "$root"/fuzz/*/; do
        area=${area%/}
        grep -Eq "vccbs_add_fuzzer\\([[:space:]]*$name([[:space:]]|\\))" "$area/CMakeLists.txt" 2>/dev/null ||
            continue
        [ -d "$area/corpus/$name" ] &&
            count=$((count + $(find "$area/corpus/$name" -maxdepth 1 -type f | wc -l)))
    done
    echo $count
}

# vccbs_fuzz_add_seeds ROOT TARGET CORPUS: copies the target's seeds into the
# corpus folder, keeping what the folder already holds.
vccbs_fuzz_add_seeds() {
    local seeds
    mkdir -p "$3"
    while IFS= read -r seeds; do
        find "$seeds" -maxdepth 1 -type f -exec cp -n {} "$3/" \;
    done < <(vccbs_fuzz_seeds "$1" "$2")
}

# vccbs_fuzz_one ROOT TARGET CORPUS SECONDS TIMEOUT ARTIFACT_PREFIX LOG: one
# bounded run of a fuzz target, from its own folder, on the corpus folder (first
# given the target's seeds kept in the sources) for SECONDS seconds, each input
# limited to TIMEOUT seconds; an input that fails is saved as
# ARTIFACT_PREFIX<kind>-<hash>. The output goes to LOG (a name ending in .log)
# and the exit status (0 passed) to the same name ending in .status, so that
# runs can go in the background.
vccbs_fuzz_one() {
    local root=$1 target=$2 corpus=$3 seconds=$4 timeout=$5 prefix=$6 log=$7 rc=0
    vccbs_fuzz_add_seeds "$root" "$(basename "$target")" "$corpus"
    (cd "$(dirname "$target")" && "$target" -max_total_time="$seconds" -timeout="$timeout" \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$prefix" "$corpus" </dev/null) \
        >"$log" 2>&1 || rc=$?
    echo $rc >"${log%.log}.status"
}

# vccbs_fuzz_runs LOG: the number of inputs the run logged in LOG executed
# (nothing when the run did not report it).
vccbs_fuzz_runs() { grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$1" | grep -Eo '[0-9]+$'; }

# vccbs_fuzz_failure LOG LINES: the last LINES lines of a failed run's log,
# without the frames of its stack traces.
vccbs_fuzz_failure() { grep -vE '^ +#[0-9]+ 0x' "$1" | tail -"$2"; }
