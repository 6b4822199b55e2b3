# The README's commands. Each first makes sure the Debian packages are there.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan

.PHONY: run test bench deps build-release build-test clean

deps:
	bash scripts/install-deps.sh

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRASOLIT_TESTS=OFF -DTRASOLIT_BENCHMARKS=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTRASOLIT_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

run: build-release
	$(RELEASE_DIR)/src/app/trasolit

test: build-test
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 QT_QPA_PLATFORM=offscreen \
		ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

bench: build-release
	$(RELEASE_DIR)/benchmarks/bench_vector

clean:
	rm -rf build
