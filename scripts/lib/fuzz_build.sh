# Sourced by the fuzzing scripts: fuzz_build BUILD_DIR configures the fuzz preset in BUILD_DIR,
# builds every tests/fuzz/<name>_fuzz target there and leaves their names in `fuzz_targets`.
fuzz_build() {
  cmake --preset fuzz -B "$1" >/dev/null
  fuzz_targets=()
  local source
  for source in tests/fuzz/*_fuzz.cpp; do
    fuzz_targets+=("$(basename "$source" .cpp)")
  done
  cmake --build "$1" --target "${fuzz_targets[@]}" -j "$(nproc)"
}
