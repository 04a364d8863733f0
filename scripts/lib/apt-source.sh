# Fetches Debian source packages with a private apt configuration that adds
# the deb-src entries; the machine's own sources stay as they are.
# Source it, then: apt_source_fetch DEPS_DIR PACKAGE FILE
# unpacks PACKAGE under DEPS_DIR/src and prints the unpacked folder, which
# must hold FILE (a path relative to it) to count as fetched.

apt_source_options() {
  local apt_dir=$1/apt
  printf '%s\n' -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts" \
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
}

apt_source_prepare() {
  local deps=$1 apt_dir=$1/apt
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$deps/src"
  local src_list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src_list" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$src_list" > "$apt_dir/parts/debian.sources"
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$apt_dir/parts/debian.list"
  fi
  local opts
  mapfile -t opts < <(apt_source_options "$deps")
  # As root apt warns that the download runs unsandboxed; that is harmless.
  apt-get "${opts[@]}" update -qq 2>/dev/null || true
}

# The newest unpacked folder of PACKAGE, or nothing.
apt_source_folder() {
  [ -d "$1/src" ] || return 0
  find "$1/src" -maxdepth 1 -type d -name "$2-*" | sort | tail -n 1
}

apt_source_fetch() {
  local deps package=$2 file=$3 src
  mkdir -p "$1/src"
  deps=$(cd "$1" && pwd)
  src=$(apt_source_folder "$deps" "$package")
  if [ -z "$src" ] || [ ! -f "$src/$file" ]; then
    apt_source_prepare "$deps"
    local opts
    mapfile -t opts < <(apt_source_options "$deps")
    (cd "$deps/src" && apt-get "${opts[@]}" source -qq "$package" >/dev/null 2>&1) || true
    src=$(apt_source_folder "$deps" "$package")
  fi
  if [ -z "$src" ] || [ ! -f "$src/$file" ]; then
    echo "could not fetch the sources of $package" >&2
    return 1
  fi
  printf '%s\n' "$src"
}
