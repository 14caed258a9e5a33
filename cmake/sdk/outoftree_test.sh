#!/usr/bin/env bash
# The plugin SDK as a developer outside this tree meets it: installed into a
# prefix of its own, the example plugin (examples/plugins/tools-hello) built
# against that prefix alone with its short CMakeLists.txt, its test run
# against the SDK's fake host, then validated, packaged and unpacked into a
# user plugin folder.
#   outoftree_test.sh BUILD_DIR QUORL SOURCE_DIR
set -euo pipefail
build=$1 quorl=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "sdk.outoftree: $*" >&2; exit 1; }

cmake --install "$build" --component sdk --prefix "$scratch/sdk" >/dev/null
# A real archive, not a thin one naming this build tree's objects.
[[ $(head -c 7 "$scratch/sdk/lib/libquorl_plugin_sdk.a") == '!<arch>' ]] || fail "the SDK's archive is thin"

cp -R "$source/examples/plugins/tools-hello" "$scratch/src"
# Nothing of the tree but the prefix: no include path or library of it.
cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/sdk" \
  -DCMAKE_CXX_COMPILER="${CXX:-g++}" >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure failed"; }
cmake --build "$scratch/build" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "build failed"; }
# The plugin's own test, against the SDK's fake host.
ctest --test-dir "$scratch/build" --output-on-failure >"$scratch/ctest.log" 2>&1 || { cat "$scratch/ctest.log"; fail "the plugin's test failed"; }
if grep -F -e "$source/libs" -e "$build/gen" -e "$build/libs" "$scratch/build/build.ninja" >/dev/null; then
  fail "the plugin's build reaches into the Quorl tree"
fi

plugin=$scratch/build/plugin
# An edited front-end reaches the plugin folder at the next build, though the
# program is not linked again.
echo "// edited" >>"$scratch/src/dist/index.js"
cmake --build "$scratch/build" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "the build after an edit failed"; }
cmp -s "$scratch/src/dist/index.js" "$plugin/dist/index.js" || fail "an edited dist/index.js was not copied into $plugin"

out=$("$quorl" plugin validate "$plugin") || fail "validate refused the plugin"
[[ $out == "plugin at $plugin is valid" ]] || fail "validate said: $out"
(cd "$scratch" && "$quorl" plugin package "$plugin" >/dev/null) || fail "package failed"
archive=$scratch/qx.example.hello-1.0.0.zip
[[ -f $archive ]] || fail "no archive at $archive"
listed=$(unzip -Z1 "$archive" | sort | tr '\n' ' ')
[[ $listed == "README.md bin/tools-hello dist/index.js manifest.json " ]] || fail "the archive holds: $listed"

# Installed as a user does: unpacked into the configuration folder's plugins.
home=$scratch/home
mkdir -p "$home/.config/quorl/plugins/tools-hello"
unzip -q "$archive" -d "$home/.config/quorl/plugins/tools-hello"
[[ -x $home/.config/quorl/plugins/tools-hello/bin/tools-hello ]] || fail "the program lost its executable bit"
out=$("$quorl" plugin validate "$home/.config/quorl/plugins/tools-hello") || fail "the installed plugin is invalid"
echo "1 passed, 0 failed"
