/*
 * Reads a written GeoPackage back in two independent ways: with SQL through SQLite, and through
 * the GDAL command-line tools. Query opens and closes its own read-only connection on each call,
 * so calls share no state, and QueryOne narrows its result to one cell. Failures are recorded as
 * non-fatal test failures, so callers still get a value back.
 */
#include "GpkgTestSupport.h"

#include <gtest/gtest.h>

namespace gis::gpkgtest {

std::vector<std::vector<std::string>> Query(const std::filesystem::path& file,
                                            const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
        // A failed open can still leave a handle, which holds the error text and must be closed.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            const unsigned char* text = sqlite3_column_text(s, c);
            // SQLite may free the text at the next step, so it is copied here.
            row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
    }
    // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means the result was read to its
    // end.
    if (rc != SQLITE_DONE)
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    // Finalize first: sqlite3_close refuses with SQLITE_BUSY while a statement is open.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

std::string QueryOne(const std::filesystem::path& file, const std::string& sql) {
    const auto rows = Query(file, sql);
    return rows.empty() || rows[0].empty() ? "<no row>" : rows[0][0];
}

std::vector<std::vector<std::string>> GdalTableRows(const std::filesystem::path& gpkg,
                                                    const std::string& table,
                                                    const std::filesystem::path& dir) {
    return test_support::ParseCsv(
        test_support::RunOk("ogr2ogr -f CSV -lco GEOMETRY=AS_WKT /vsistdout/ " +
                                test_support::Quoted(gpkg) + " '" + table + "'",
                            dir));
}

std::string GdalInfoWithoutWarnings(const std::filesystem::path& gpkg,
                                    const std::filesystem::path& dir, const std::string& options,
                                    const std::string& layer) {
    const test_support::ToolRun run =
        test_support::RunTool("ogrinfo -ro " + options + " " + test_support::Quoted(gpkg) +
                                  (layer.empty() ? std::string() : " '" + layer + "'"),
                              dir);
    EXPECT_EQ(run.status, 0) << run.err;
    // Checked apart from the status, since a tool can warn and still exit with 0.
    EXPECT_EQ(run.err, "") << "ogrinfo " << options << " " << gpkg;
    return run.out;
}

}  // namespace gis::gpkgtest
