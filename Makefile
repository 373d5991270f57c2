# The two set-up commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test deps build clean sanitize tsan fuzz package format format-check

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own build folder.
sanitize: deps
	cmake -S . -B build-asan -DTALVORO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	cd build-asan && LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp print_suppressions=0" \
		ctest --output-on-failure -j $(JOBS)

# The engine and logic suites under ThreadSanitizer, in their own build folder.
tsan: deps
	cmake -S . -B build-tsan -DTALVORO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-tsan -j $(JOBS) --target engine_tests logic_tests
	export TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"; \
		build-tsan/tests/engine_tests && build-tsan/tests/logic_tests

# The libFuzzer targets of tests/fuzz (clang), each run for FUZZ_SECONDS, two at a time, niced.
FUZZ_SECONDS ?= 600
fuzz:
	@bash scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTALVORO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets talvoro-make-fixture
	bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The Debian package build/talvoro_VERSION_ARCH.deb, built by CPack from the install rules and
# checked by lintian (errors fail; warnings are printed).
package: build
	@bash scripts/install-deps.sh package
	cd $(BUILD_DIR) && cpack -G DEB
	lintian --fail-on error --info $(BUILD_DIR)/talvoro_*.deb

# Our C and C++ sources in the committed .clang-format style: `format` rewrites them, `format-check`
# lists what differs and fails (CI runs it before the tests).
FORMAT_FILES = git ls-files -z '*.c' '*.cpp' '*.h'
format:
	@bash scripts/install-deps.sh format
	$(FORMAT_FILES) | xargs -0 clang-format -i
format-check:
	@bash scripts/install-deps.sh format
	$(FORMAT_FILES) | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
