# The README's commands. Each first makes sure the Debian packages are there.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan

FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60

# Where make install puts the programs (bin/) and their files (share/trasolit/, the desktop
# entry and icon under share/).
PREFIX ?= $(HOME)/.local

.PHONY: run test bench fuzz deps build-release build-test install clean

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

install: build-release
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)
	@# The desktop's menu and icon caches, where the desktop has them.
	@if command -v update-desktop-database >/dev/null; then \
		update-desktop-database -q $(PREFIX)/share/applications; fi
	@if command -v gtk-update-icon-cache >/dev/null; then \
		gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor; fi

test: build-test
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 QT_QPA_PLATFORM=offscreen \
		ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

bench: build-release
	$(RELEASE_DIR)/benchmarks/bench_vector
	$(RELEASE_DIR)/benchmarks/bench_shapefile
	$(RELEASE_DIR)/benchmarks/bench_mif
	$(RELEASE_DIR)/benchmarks/bench_selection
	$(RELEASE_DIR)/benchmarks/bench_topology
	$(RELEASE_DIR)/benchmarks/merge/bench_merge
	$(RELEASE_DIR)/benchmarks/merge/bench_merge_join
	$(RELEASE_DIR)/benchmarks/merge/bench_merge_join_tree
	$(RELEASE_DIR)/benchmarks/merge/bench_merge_map
	$(RELEASE_DIR)/benchmarks/merge/bench_merge_reproject
	$(RELEASE_DIR)/benchmarks/batch/bench_batch

# Runs one fuzz target (FUZZ_TARGET: shapefile, mif, dxf, topology, merge) for FUZZ_SECONDS,
# keeping what it learns in build/fuzz/corpus/<target>.
FUZZ_TARGET ?= shapefile
fuzz:
	bash scripts/install-deps.sh fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
		-DTRASOLIT_FUZZ=ON -DTRASOLIT_TESTS=OFF -DTRASOLIT_APP=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_$(FUZZ_TARGET)
	mkdir -p $(FUZZ_DIR)/corpus/$(FUZZ_TARGET)
	$(FUZZ_DIR)/fuzz/fuzz_$(FUZZ_TARGET) -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
		$(FUZZ_DIR)/corpus/$(FUZZ_TARGET) fuzz/corpus/$(FUZZ_TARGET)

clean:
	rm -rf build
