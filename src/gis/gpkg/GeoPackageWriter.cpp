/*
 * Writes a set of vector layers as feature tables of one new SQLite database in GeoPackage form.
 * The work goes into a temporary file within a single transaction, and the finished, closed file
 * is handed to the caller's staged set, so a failure or a stop by the progress callback adds
 * nothing to that set. One connection wrapper is shared by all steps and turns SQLite failures
 * into exceptions that name the target file. Each table's objects are run through twice, first to
 * settle the geometry column and then to write rows, and its spatial index, triggers and catalogue
 * rows follow the rows.
 */
#include "gis/gpkg/GeoPackageWriter.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "gis/core/CompactValues.h"
#include "gis/core/GisException.h"
#include "gis/core/GisValue.h"
#include "gis/core/TextCompare.h"
#include "gis/gpkg/GpkgGeometry.h"
#include "gis/gpkg/GpkgSpatialIndex.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"
#include "gis/vector/GisViewer.h"

namespace fs = std::filesystem;

namespace gis {

namespace {

constexpr int kApplicationId = 0x47504B47;  // "GPKG"
// Composed as major * 10000 + minor * 100 + patch, so 1.3.0 gives 1 * 10000 + 3 * 100 + 0 = 10300.
constexpr int kUserVersion = 10300;         // version 1.3.0
// Systems known only by their definition text are numbered from here: the first gets 100000, the
// next 100001.
constexpr int kFirstOwnSrsId = 100000;
// Progress is reported after every 100th row, so a table of 250 objects reports at 100 and 200 and
// not at its end.
constexpr int kProgressStep = 100;
// A field of this name, in whatever case, gets an INTEGER column regardless of its declared type
// (see KindOfField).
constexpr std::string_view kCountField = "MOX_SCAL";

constexpr const char* kWgs84Definition =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\","
    "\"9122\"]],AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],AUTHORITY[\"EPSG\",\"4326\"]]";

// The required tables, as the encoding's table definitions give them.
constexpr const char* kSchema = R"sql(
CREATE TABLE gpkg_spatial_ref_sys (
  srs_name TEXT NOT NULL,
  srs_id INTEGER NOT NULL PRIMARY KEY,
  organization TEXT NOT NULL,
  organization_coordsys_id INTEGER NOT NULL,
  definition TEXT NOT NULL,
  description TEXT
);
CREATE TABLE gpkg_contents (
  table_name TEXT NOT NULL PRIMARY KEY,
  data_type TEXT NOT NULL,
  identifier TEXT UNIQUE,
  description TEXT DEFAULT '',
  last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE,
  min_y DOUBLE,
  max_x DOUBLE,
  max_y DOUBLE,
  srs_id INTEGER,
  CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id)
);
CREATE TABLE gpkg_geometry_columns (
  table_name TEXT NOT NULL,
  column_name TEXT NOT NULL,
  geometry_type_name TEXT NOT NULL,
  srs_id INTEGER NOT NULL,
  z TINYINT NOT NULL,
  m TINYINT NOT NULL,
  CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),
  CONSTRAINT uk_gc_table_name UNIQUE (table_name),
  CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
  CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id)
);
CREATE TABLE gpkg_extensions (
  table_name TEXT,
  column_name TEXT,
  extension_name TEXT NOT NULL,
  definition TEXT NOT NULL,
  scope TEXT NOT NULL,
  CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name)
);
)sql";

// The R-tree extension's triggers (the encoding's text, <t> the table, <c> the geometry
// column, <i> the primary key, <r> the index's table, <n>insert ... the triggers' names). They
// call the ST_ functions a GeoPackage reader provides; this writer fills the index itself and
// creates them afterwards.
constexpr const char* kRTreeTriggers = R"sql(
CREATE TRIGGER <n>insert AFTER INSERT ON <t>
  WHEN (new.<c> NOT NULL AND NOT ST_IsEmpty(NEW.<c>))
BEGIN
  INSERT OR REPLACE INTO <r> VALUES (
    NEW.<i>,
    ST_MinX(NEW.<c>), ST_MaxX(NEW.<c>),
    ST_MinY(NEW.<c>), ST_MaxY(NEW.<c>)
  );
END;
CREATE TRIGGER <n>update1 AFTER UPDATE OF <c> ON <t>
  WHEN OLD.<i> = NEW.<i> AND
       (NEW.<c> NOTNULL AND NOT ST_IsEmpty(NEW.<c>))
BEGIN
  INSERT OR REPLACE INTO <r> VALUES (
    NEW.<i>,
    ST_MinX(NEW.<c>), ST_MaxX(NEW.<c>),
    ST_MinY(NEW.<c>), ST_MaxY(NEW.<c>)
  );
END;
CREATE TRIGGER <n>update2 AFTER UPDATE OF <c> ON <t>
  WHEN OLD.<i> = NEW.<i> AND
       (NEW.<c> ISNULL OR ST_IsEmpty(NEW.<c>))
BEGIN
  DELETE FROM <r> WHERE id = OLD.<i>;
END;
CREATE TRIGGER <n>update3 AFTER UPDATE ON <t>
  WHEN OLD.<i> != NEW.<i> AND
       (NEW.<c> NOTNULL AND NOT ST_IsEmpty(NEW.<c>))
BEGIN
  DELETE FROM <r> WHERE id = OLD.<i>;
  INSERT OR REPLACE INTO <r> VALUES (
    NEW.<i>,
    ST_MinX(NEW.<c>), ST_MaxX(NEW.<c>),
    ST_MinY(NEW.<c>), ST_MaxY(NEW.<c>)
  );
END;
CREATE TRIGGER <n>update4 AFTER UPDATE ON <t>
  WHEN OLD.<i> != NEW.<i> AND
       (NEW.<c> ISNULL OR ST_IsEmpty(NEW.<c>))
BEGIN
  DELETE FROM <r> WHERE id IN (OLD.<i>, NEW.<i>);
END;
CREATE TRIGGER <n>delete AFTER DELETE ON <t>
  WHEN old.<c> NOT NULL
BEGIN
  DELETE FROM <r> WHERE id = OLD.<i>;
END;
)sql";

// An SQL identifier in double quotes.
std::string Quoted(std::string_view name) {
    // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
    // early.
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + "\"";
}

// The search goes on behind the inserted text, so a replacement that itself contains `what` is not
// expanded again. `what` must not be empty: it would be found at every position and the loop would
// not end.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Only the view is narrowed while trimming, and the one copy is made at the end. A text of blanks
// alone comes back empty, which IdOf relies on to see a system as undefined.
std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The name a WKT definition gives its system (PROJCS["name", ...), or empty.
std::string WktName(const std::string& definition) {
    // Takes what lies between the first [" and the next quote. For GEOGCS["WGS 84",... open is 6
    // and close is 14, so 14 - 6 - 2 = 6 characters are taken from position 8: WGS 84. A blank
    // between bracket and quote hides that name from the search.
    const size_t open = definition.find("[\"");
    if (open == std::string::npos)
        return {};
    const size_t close = definition.find('"', open + 2);
    if (close == std::string::npos)
        return {};
    return definition.substr(open + 2, close - open - 2);
}

// The kind decides both the declared column type (ColumnTypeName) and how BindValue converts each
// value, so a new kind needs a case in both.
enum class ColumnKind { Integer, Real, Text, Date, Boolean };

const char* ColumnTypeName(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Integer:
            return "INTEGER";
        case ColumnKind::Real:
            return "REAL";
        case ColumnKind::Date:
            return "DATE";
        case ColumnKind::Boolean:
            return "BOOLEAN";
        case ColumnKind::Text:
            break;
    }
    return "TEXT";
}

// The name test comes before the type switch so that it overrides the type. Otherwise a number
// field with Decimal 0 becomes Integer and one with Decimal 2 becomes Real; whatever is left is
// stored as text.
ColumnKind KindOfField(const GisFieldInfo& field) {
    if (EqualsIgnoreCaseAscii(field.Name, kCountField))
        return ColumnKind::Integer;
    switch (field.FieldType) {
        case gisFieldTypeNumber:
            return field.Decimal == 0 ? ColumnKind::Integer : ColumnKind::Real;
        case gisFieldTypeFloat:
            return ColumnKind::Real;
        case gisFieldTypeBoolean:
            return ColumnKind::Boolean;
        case gisFieldTypeDate:
            return ColumnKind::Date;
        case gisFieldTypeString:
            break;
    }
    return ColumnKind::Text;
}

struct FieldColumn {
    // Differs from the position in the column list once a field is skipped: with field 1 deleted,
    // fields 0 and 2 sit at positions 0 and 1.
    int index = 0;  // in the layer's field list
    std::string name;
    ColumnKind kind = ColumnKind::Text;
};

// The closing used when an exception or a stop unwinds. sqlite3_close_v2 accepts a connection that
// still has statements and frees it after the last one is finalized, so the order of destruction
// does no harm there. Writer::Close uses the strict call instead.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One GeoPackage being written: the connection and the error translation.
class Writer {
public:
    // SQLite works on `temp`, while errors name `target`. The object holds a usable connection
    // once the constructor returns; if it throws, db_ still closes what was opened.
    Writer(const fs::path& target, const fs::path& temp) : target_(target) {
        // Created (or emptied: a temporary left by a killed process is no database) here first,
        // so that a directory that cannot take it is told by its own reason (SQLite retries a
        // failed open read-only and reports that attempt's error).
        errno = 0;
        std::FILE* created = std::fopen(temp.string().c_str(), "wb");
        if (created == nullptr)
            throw GisException(GisError::FileWrite, target_.string(), errno != 0 ? errno : EIO);
        if (std::fclose(created) != 0)
            throw GisException(GisError::FileWrite, target_.string(), errno != 0 ? errno : EIO);
        // SQLite expects file names in UTF-8 on every platform, hence the u8 form here and not
        // string().
        const std::u8string path = temp.u8string();
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        db_.reset(db);  // closed on every way out, also when the open failed
        if (rc != SQLITE_OK)
            Fail(rc);
        // The file is a temporary thrown away on any failure: no journal, no flushes of
        // SQLite's own (the staged set flushes the finished file), no locking against others.
        // Rows are appended in fid order and the index is written in one pass, so 8 MiB of
        // page cache writes as fast as more would (it is most of the memory of a streamed merge).
        Exec(
            "PRAGMA locking_mode = EXCLUSIVE;"
            "PRAGMA journal_mode = OFF;"
            "PRAGMA synchronous = OFF;"
            "PRAGMA cache_size = -8192;"
            "PRAGMA application_id = " +
            std::to_string(kApplicationId) +
            ";PRAGMA user_version = " + std::to_string(kUserVersion) + ";");
    }

    void Exec(const std::string& sql) {
        Check(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr));
    }

    // Compiles only the first statement of the text. On an error SQLite leaves the handle null, so
    // the throw in Check loses nothing.
    Statement Prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        Check(
            sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &s, nullptr));
        return Statement(s);
    }

    // The integer the query's first row starts with.
    std::int64_t QueryInteger(const std::string& sql) {
        Statement s = Prepare(sql);
        const int rc = sqlite3_step(s.get());
        // A query without rows ends with SQLITE_DONE, which is no error code, so it is reported as
        // SQLITE_CORRUPT.
        if (rc != SQLITE_ROW)
            Fail(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
        return sqlite3_column_int64(s.get(), 0);
    }

    // Runs a statement whose parameters are bound, and resets it for the next row.
    void Step(sqlite3_stmt* s) {
        // Only SQLITE_DONE counts as success, so this suits statements that return no rows.
        // Resetting keeps the bindings: a parameter not bound again for the next row would carry
        // the old value. Buffers bound with SQLITE_STATIC must stay unchanged until this call
        // returns.
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) {
            // The statement is reset before Fail throws, and the result code was saved beforehand
            // because sqlite3_reset returns a code of its own.
            sqlite3_reset(s);
            Fail(rc);
        }
        sqlite3_reset(s);
    }

    // For calls that answer SQLITE_OK; the SQLITE_ROW and SQLITE_DONE of a step would count as
    // failures here.
    void Check(int rc) {
        if (rc != SQLITE_OK)
            Fail(rc);
    }

    void Close() {
        // Closing writes nothing more (journal off, all committed); a failure still counts.
        const int rc = sqlite3_close(db_.get());
        if (rc != SQLITE_OK)
            Fail(rc);
        // Ownership is given up only after a successful close, so that the deleter does not close
        // a second time. After a failed close db_ keeps the handle and its deleter still disposes
        // of it.
        static_cast<void>(db_.release());
    }

private:
    // 0032 with the operating system's error where SQLite saw one, else the nearest errno.
    [[noreturn]] void Fail(int rc) {
        // The sources are asked from the most to the least specific: a full disk by its code, the
        // file's last error, the connection's system error, then the table below. Masking with
        // 0xFF strips an extended code to its primary one: SQLITE_IOERR_WRITE, 778, gives 10,
        // SQLITE_IOERR.
        int error = 0;
        if ((rc & 0xFF) == SQLITE_FULL) {
            error = ENOSPC;
        } else if (db_) {
            // The error of the file's last failed call (a write's EFBIG, EIO, ...): SQLite's
            // own copy of errno is often overwritten by the calls that clean up after it.
            if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_LAST_ERRNO, &error) !=
                SQLITE_OK) {
                error = 0;
            }
            if (error == 0)
                error = sqlite3_system_errno(db_.get());
        }
        // Reached with 0 when SQLite saw no system error, or when there is no connection at all
        // because opening it ran out of memory.
        if (error == 0) {
            switch (rc & 0xFF) {
                case SQLITE_NOMEM:
                    error = ENOMEM;
                    break;
                case SQLITE_CANTOPEN:
                case SQLITE_PERM:
                case SQLITE_READONLY:
                    error = EACCES;
                    break;
                default:
                    error = EIO;
                    break;
            }
        }
        throw GisException(GisError::FileWrite, target_.string(), error);
    }

    // Serves only to name the file in exceptions; it is never opened here.
    fs::path target_;
    std::unique_ptr<sqlite3, DbCloser> db_;
};

// A value of field column `kind` bound to parameter `at`. Texts of `value` are bound without a
// copy: the value outlives the statement's step.
void BindValue(sqlite3_stmt* s, int at, const GisValue& value, ColumnKind kind) {
    // `at` counts from 1, as SQLite numbers parameters. Every path binds something, null included,
    // because the reused row statement would otherwise keep the previous row's value.
    if (value.IsUnassigned() || value.IsNull()) {
        sqlite3_bind_null(s, at);
        return;
    }
    // Text is handled before the switch, so in a number column it is bound as text. The column's
    // affinity then turns "12" into the number 12, while "abc" is stored as text.
    if (value.IsText()) {
        const std::string& text = value.Text();
        if (kind == ColumnKind::Date) {
            if (const auto date = ParseDate(text)) {
                // The text lives only in this block, so SQLITE_TRANSIENT makes SQLite copy it
                // before the step runs. A text that does not parse as a date is stored as null.
                const std::string iso = date->ToText();
                sqlite3_bind_text(s, at, iso.data(), static_cast<int>(iso.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(s, at);
            }
            return;
        }
        sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        return;
    }
    switch (kind) {
        case ColumnKind::Integer:
        case ColumnKind::Boolean:
            if (value.IsInteger()) {
                const std::int64_t v = value.AsInt64();
                // Any integer other than 0 becomes 1 in a boolean column, so 5 is stored as 1.
                sqlite3_bind_int64(s, at, kind == ColumnKind::Boolean ? (v != 0 ? 1 : 0) : v);
                return;
            }
            if (value.IsFloat()) {
                // The bound 9.2e18 lies just below 2^63 (about 9.22e18), beyond which the cast to
                // a 64-bit integer would be undefined. In the default rounding mode nearbyint
                // takes halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Larger values
                // and infinities are bound as doubles, and SQLite stores a NaN as null.
                const double v = value.Float();
                if (kind == ColumnKind::Boolean)
                    sqlite3_bind_int64(s, at, v != 0 ? 1 : 0);
                else if (std::isfinite(v) && std::fabs(v) < 9.2e18)
                    sqlite3_bind_int64(s, at, static_cast<std::int64_t>(std::nearbyint(v)));
                else
                    sqlite3_bind_double(s, at, v);
                return;
            }
            if (value.IsBoolean()) {
                sqlite3_bind_int64(s, at, value.Boolean() ? 1 : 0);
                return;
            }
            break;
        case ColumnKind::Real:
            if (value.IsNumber()) {
                sqlite3_bind_double(s, at, value.AsDouble());
                return;
            }
            if (value.IsBoolean()) {
                sqlite3_bind_double(s, at, value.Boolean() ? 1.0 : 0.0);
                return;
            }
            break;
        case ColumnKind::Date:
            // A date column takes valid dates only: an invalid date, or a value that is neither
            // text nor date, is stored as null and does not reach the text fallback below.
            if (value.IsDate() && value.Date().IsValid()) {
                const std::string iso = value.Date().ToText();
                sqlite3_bind_text(s, at, iso.data(), static_cast<int>(iso.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(s, at);
            }
            return;
        case ColumnKind::Text:
            break;
    }
    // Reached by text columns holding a value that is not text, and by number or boolean columns
    // whose value fits none of their cases.
    const std::string text = value.ToText();
    sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The name `base`, or `base_1`, `base_2`, ... where a field column takes it (names compared as
// SQLite does, ignoring the case of a..z).
std::string FreeColumnName(const std::string& base, const std::vector<FieldColumn>& columns,
                           const std::string& also = {}) {
    // With field columns "fid" and "FID_1", the base "fid" is taken at k = 0, "fid_1" at k = 1,
    // and "fid_2" is returned. `also` is a further name to avoid that is not in the list. The loop
    // ends because finitely many names can be taken.
    for (int k = 0;; ++k) {
        const std::string name = k == 0 ? base : base + "_" + std::to_string(k);
        bool taken = !also.empty() && EqualsIgnoreCaseAscii(name, also);
        for (const FieldColumn& c : columns)
            taken = taken || EqualsIgnoreCaseAscii(c.name, name);
        if (!taken)
            return name;
    }
}

// The coordinate systems of the file: the three required rows and one per system of the tables.
class SpatialRefs {
public:
    // The schema must already have run, since the statement prepared here needs
    // gpkg_spatial_ref_sys to exist. The statement in turn has to be prepared before the three
    // Insert calls use it.
    explicit SpatialRefs(Writer& writer) : writer_(writer) {
        insert_ = writer.Prepare(
            "INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, "
            "organization_coordsys_id, definition, description) VALUES (?, ?, ?, ?, ?, ?)");
        Insert("Undefined Cartesian SRS", -1, "NONE", -1, "undefined",
               "undefined Cartesian coordinate reference system");
        Insert("Undefined geographic SRS", 0, "NONE", 0, "undefined",
               "undefined geographic coordinate reference system");
        Insert("WGS 84 geodetic", 4326, "EPSG", 4326, kWgs84Definition,
               "longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid");
    }

    // The srs_id of a table's system, its row added when new.
    int IdOf(const GpkgTable& table) {
        // A positive EPSG code decides alone and the definition then only supplies name and text.
        // Without a code the trimmed definition is the key, and with neither the answer is -1, the
        // undefined Cartesian row.
        const std::string definition = Trimmed(table.prjText);
        const bool undefined = definition.empty() || EqualsIgnoreCaseAscii(definition, "UNKNOWN");
        if (table.epsg > 0) {
            for (const Known& k : known_) {
                if (k.epsg == table.epsg)
                    return k.id;
            }
            // The constructor has already written the row for 4326, and a second one would violate
            // the primary key. The code is still remembered below, like any other.
            if (table.epsg != 4326) {
                std::string name = undefined ? std::string() : WktName(definition);
                if (name.empty())
                    name = "EPSG:" + std::to_string(table.epsg);
                Insert(name, table.epsg, "EPSG", table.epsg,
                       undefined ? std::string("undefined") : definition, {});
            }
            known_.push_back({table.epsg, {}, table.epsg});
            return table.epsg;
        }
        if (undefined)
            return -1;
        // Definitions match only as exact text after trimming, so two that differ in inner spacing
        // get separate rows. Entries with a code carry an empty definition and are excluded by the
        // epsg test.
        for (const Known& k : known_) {
            if (k.epsg == 0 && k.definition == definition)
                return k.id;
        }
        const int id = nextOwnId_++;
        std::string name = WktName(definition);
        Insert(name.empty() ? std::string("Unnamed") : name, id, "NONE", id, definition, {});
        known_.push_back({0, definition, id});
        return id;
    }

private:
    // Remembers a system already answered for: `epsg` is 0 when the definition is the key,
    // otherwise the code is the key and the definition stays empty.
    struct Known {
        int epsg = 0;
        std::string definition;  // of a system without a code
        int id = 0;
    };

    void Insert(const std::string& name, int id, const char* organization, int organizationId,
                const std::string& definition, const std::string& description) {
        sqlite3_stmt* s = insert_.get();
        sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, id);
        sqlite3_bind_text(s, 3, organization, -1, SQLITE_STATIC);
        sqlite3_bind_int(s, 4, organizationId);
        sqlite3_bind_text(s, 5, definition.c_str(), -1, SQLITE_TRANSIENT);
        // An empty description is bound as null explicitly, as the shared statement would
        // otherwise repeat the description of the row before.
        if (description.empty())
            sqlite3_bind_null(s, 6);
        else
            sqlite3_bind_text(s, 6, description.c_str(), -1, SQLITE_TRANSIENT);
        writer_.Step(s);
    }

    // Held by reference, so the Writer must outlive this object.
    Writer& writer_;
    Statement insert_;
    std::vector<Known> known_;
    int nextOwnId_ = kFirstOwnSrsId;
};

// Runs `body` over every object of the table (empty ones included). An exception of the body
// stops the enumeration and leaves it as it is (not wrapped as a reading error). False when the
// body stopped it.
template <typename Body>
bool EachShape(const GpkgTable& table, Body&& body) {
    // A table's own object source takes precedence over enumerating the layer. WriteTable calls
    // this function twice, so the source must be able to deliver the same objects again.
    if (table.objects)
        return table.objects(body);
    GisLayerVector& layer = *table.layer;
    // The exception is parked here and thrown again after ForEach has returned, so it does not
    // pass through the enumeration itself.
    std::exception_ptr failure;
    bool stopped = false;
    layer.ForEach(WholeWorld, [&](GisShape& shape, bool& abort) {
        try {
            if (!body(shape)) {
                stopped = true;
                abort = true;
            }
        } catch (...) {
            failure = std::current_exception();
            abort = true;
        }
    });
    // Checked before the return value, because an enumeration aborted by an exception leaves
    // `stopped` false and would look complete.
    if (failure)
        std::rethrow_exception(failure);
    return !stopped;
}

// The index built whole into the rtree table's shadow tables (see GpkgSpatialIndex.h).
void WriteIndex(Writer& writer, const std::string& rtreeName, GpkgSpatialIndex& index) {
    // Creating the rtree table leaves an empty root node numbered 1, whose blob has the node size
    // SQLite chose. The nodes built here must have that same size, as the module takes it from
    // this blob when the file is opened later.
    const std::int64_t nodeBytes = writer.QueryInteger(
        "SELECT length(data) FROM " + Quoted(rtreeName + "_node") + " WHERE nodeno = 1");
    if (nodeBytes < 64)
        throw std::logic_error("unexpected rtree node size");
    // OR REPLACE is needed because the root, node 1, already exists. The other two tables start
    // empty, so plain inserts do and a duplicate shows up as an error.
    Statement node = writer.Prepare("INSERT OR REPLACE INTO " + Quoted(rtreeName + "_node") +
                                    " (nodeno, data) VALUES (?, ?)");
    Statement rowid = writer.Prepare("INSERT INTO " + Quoted(rtreeName + "_rowid") +
                                     " (rowid, nodeno) VALUES (?, ?)");
    Statement parent = writer.Prepare("INSERT INTO " + Quoted(rtreeName + "_parent") +
                                      " (nodeno, parentnode) VALUES (?, ?)");
    // Binds and runs one row of two integers: feature id and its leaf node for _rowid, node and
    // its parent for _parent.
    const auto pair = [&](sqlite3_stmt* s, std::int64_t a, std::int64_t b) {
        sqlite3_bind_int64(s, 1, a);
        sqlite3_bind_int64(s, 2, b);
        writer.Step(s);
    };
    GpkgSpatialIndex::Output out;
    out.node = [&](std::int64_t number, const std::vector<std::uint8_t>& blob) {
        sqlite3_bind_int64(node.get(), 1, number);
        // Bound without a copy, which holds because the step on the next line finishes before the
        // callback returns.
        sqlite3_bind_blob(node.get(), 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        writer.Step(node.get());
    };
    out.rowid = [&](std::int64_t id, std::int64_t number) { pair(rowid.get(), id, number); };
    out.parent = [&](std::int64_t number, std::int64_t up) { pair(parent.get(), number, up); };
    index.Build(static_cast<std::size_t>(nodeBytes), out);
}

// One feature table with its index and its rows in the required tables. False when stopped.
bool WriteTable(Writer& writer, SpatialRefs& refs, const GpkgTable& table) {
    GisLayerVector& layer = *table.layer;

    // Deleted and non-exported fields get no column, but the original index is kept so that values
    // can still be fetched from the layer. The entries rise by index, as the cursor over the
    // changed values needs further down.
    std::vector<FieldColumn> fields;
    for (int i = 0; i < layer.FieldCount(); ++i) {
        const GisFieldInfo& f = *layer.FieldInfo(i);
        if (f.Deleted || f.NotExported)
            continue;
        fields.push_back({i, f.Name, KindOfField(f)});
    }
    const std::string fid = FreeColumnName("fid", fields);
    const std::string geom = FreeColumnName("geom", fields, fid);

    // The first pass exists because the geometry type and the z and m flags must be known before
    // CREATE TABLE and before the first geometry is encoded. It always returns true, so it cannot
    // be stopped and reports no progress.
    GpkgColumnSurvey survey;
    EachShape(table, [&](const GisShape& shape) {
        survey.Add(shape);
        return true;
    });
    const GpkgGeometryColumn column = survey.Column(table.kind, layer.DefaultDimension());
    const int srsId = refs.IdOf(table);

    const std::string t = Quoted(table.name);
    const std::string rtreeName = "rtree_" + table.name + "_" + geom;
    const std::string r = Quoted(rtreeName);
    // The column order is fid, geometry, then the fields. The INSERT names no columns, so
    // parameter numbers equal column positions: field k is parameter k + 3, and a table with two
    // fields ends in VALUES (?, ?, ?, ?).
    std::string create = "CREATE TABLE " + t + " (" + Quoted(fid) +
                         " INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, " + Quoted(geom) + " " +
                         WkbTypeName(column.type);
    std::string insert = "INSERT INTO " + t + " VALUES (?, ?";
    for (const FieldColumn& c : fields) {
        create += ", " + Quoted(c.name) + " " + ColumnTypeName(c.kind);
        insert += ", ?";
    }
    writer.Exec(create + ")");
    writer.Exec("CREATE VIRTUAL TABLE " + r + " USING rtree(id, minx, maxx, miny, maxy)");
    Statement row = writer.Prepare(insert + ")");

    GpkgGeometryEncoder encoder(column, srsId);
    GpkgSpatialIndex index;
    // Stays empty until the first object with a geometry, and if there is none the layer's bounds
    // remain null in gpkg_contents.
    ExtentRect extent = EmptyExtent;
    std::int64_t nextFid = 1;
    int processed = 0;
    // Used only as the total in progress reports; it does not limit the loop.
    const int total = table.objects ? static_cast<int>(table.count) : layer.GetLastUid();
    // Kept outside the row callback because BindValue binds texts without a copy: each value has
    // to live until the row's step is done. It is refilled for every object.
    std::vector<GisValue> values(fields.size());
    const bool finished = EachShape(table, [&](const GisShape& shape) {
        // Objects without a geometry take a number too, so fids run 1, 2, 3, ... in the order of
        // enumeration.
        const std::int64_t id = nextFid++;
        sqlite3_stmt* s = row.get();
        sqlite3_bind_int64(s, 1, id);
        const bool hasGeometry = encoder.Encode(shape);
        if (hasGeometry) {
            const std::vector<std::uint8_t>& blob = encoder.Blob();
            sqlite3_bind_blob(s, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        } else {
            sqlite3_bind_null(s, 2);
        }
        // The values set on the shape are read in one pass over them, the fields rising.
        CompactValues::Cursor own(shape.ChangedValues());
        for (size_t k = 0; k < fields.size(); ++k) {
            const int at = fields[k].index;
            // The cursor answers for values set on the shape itself; when it has none for this
            // field, or the shape has no layer, the general getter supplies it. The sign test
            // comes before the cast, which would turn a negative index into a huge one.
            if (shape.Layer() == nullptr || at < 0 ||
                !own.Read(static_cast<std::size_t>(at), values[k])) {
                values[k] = shape.GetFieldRawAt(at);
            }
            BindValue(s, static_cast<int>(k) + 3, values[k], fields[k].kind);
        }
        writer.Step(s);
        // Rows without a geometry stay out of both the extent and the index, matching the
        // triggers, which do not index empty geometries either.
        if (hasGeometry) {
            extent = UnionExtent(extent, encoder.Envelope());
            index.Add(id, encoder.Envelope());
        }
        ++processed;
        // The callback's result is inverted: a true answer from ReportSaveProgress asks to stop,
        // which ends the enumeration and makes WriteTable return false.
        return !(processed % kProgressStep == 0 && layer.Viewer() != nullptr &&
                 layer.Viewer()->ReportSaveProgress(layer, processed, total));
    });
    if (!finished)
        return false;

    WriteIndex(writer, rtreeName, index);

    std::string triggers = kRTreeTriggers;
    // Each trigger name is replaced together with its suffix, because the closing quote has to
    // follow the suffix: for table roads and column geom, <n>insert becomes
    // "rtree_roads_geom_insert".
    for (const char* suffix : {"insert", "update1", "update2", "update3", "update4", "delete"})
        triggers =
            ReplaceAll(triggers, std::string("<n>") + suffix, Quoted(rtreeName + "_" + suffix));
    triggers = ReplaceAll(triggers, "<t>", t);
    triggers = ReplaceAll(triggers, "<c>", Quoted(geom));
    triggers = ReplaceAll(triggers, "<i>", Quoted(fid));
    triggers = ReplaceAll(triggers, "<r>", r);
    writer.Exec(triggers);

    Statement contents = writer.Prepare(
        "INSERT INTO gpkg_contents (table_name, data_type, identifier, description, min_x, min_y, "
        "max_x, max_y, srs_id) VALUES (?, 'features', ?, '', ?, ?, ?, ?, ?)");
    sqlite3_stmt* c = contents.get();
    sqlite3_bind_text(c, 1, table.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(c, 2, table.name.c_str(), -1, SQLITE_STATIC);
    // Parameters never bound are null in SQLite, so a table without any geometry gets null bounds
    // and not the inverted values of an empty extent.
    if (IsValidExtent(extent)) {
        sqlite3_bind_double(c, 3, extent.XMin);
        sqlite3_bind_double(c, 4, extent.YMin);
        sqlite3_bind_double(c, 5, extent.XMax);
        sqlite3_bind_double(c, 6, extent.YMax);
    }
    sqlite3_bind_int(c, 7, srsId);
    writer.Step(c);

    // Follows the gpkg_contents row because table_name refers to it, just as srs_id refers to the
    // row IdOf provided earlier.
    Statement columns = writer.Prepare(
        "INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, "
        "z, m) VALUES (?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* g = columns.get();
    sqlite3_bind_text(g, 1, table.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(g, 2, geom.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(g, 3, WkbTypeName(column.type), -1, SQLITE_STATIC);
    sqlite3_bind_int(g, 4, srsId);
    // In this table 1 means every geometry must have the ordinate and 0 that none may; the survey
    // of the first pass decided which.
    sqlite3_bind_int(g, 5, column.z ? 1 : 0);
    sqlite3_bind_int(g, 6, column.m ? 1 : 0);
    writer.Step(g);

    // Announces the index to readers. The scope write-only tells them that the extension matters
    // to programs that change the table and may be ignored when reading.
    Statement extension = writer.Prepare(
        "INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, scope) "
        "VALUES (?, ?, 'gpkg_rtree_index', 'http://www.geopackage.org/spec120/#extension_rtree', "
        "'write-only')");
    sqlite3_stmt* x = extension.get();
    sqlite3_bind_text(x, 1, table.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(x, 2, geom.c_str(), -1, SQLITE_STATIC);
    writer.Step(x);
    return true;
}

}  // namespace

bool WriteGeoPackage(const fs::path& gpkg, const std::vector<GpkgTable>& tables,
                     StagedFileSet& staged) {
    // All checks run before any file is created. Names are compared ignoring case because SQLite
    // treats Roads and ROADS as the same table. An empty list passes and yields a file with just
    // the required tables.
    for (size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].layer == nullptr)
            throw std::invalid_argument("WriteGeoPackage: a table without a layer");
        for (size_t k = 0; k < i; ++k) {
            if (EqualsIgnoreCaseAscii(tables[k].name, tables[i].name))
                throw GisException(GisError::LayerExists, tables[i].name);
        }
    }
    const fs::path temp = StagingName(gpkg);
    // Registered before the file exists, so that whatever a failure leaves of it goes too.
    StagedFileSet own;
    own.Add(temp, gpkg);
    {
        Writer writer(gpkg, temp);
        // One transaction spans the schema and all rows, sparing a commit per insert. With the
        // journal off there is no usable rollback, so a failure discards the whole file.
        writer.Exec("BEGIN");
        writer.Exec(kSchema);
        {
            SpatialRefs refs(writer);  // its statement finalized before the connection closes
            for (const GpkgTable& table : tables) {
                // Leaving here destroys refs, then the writer, then `own`, so the connection is
                // closed before the temporary file is dealt with. `staged` has not been touched.
                if (!WriteTable(writer, refs, table))
                    return false;
            }
        }
        writer.Exec("COMMIT");
        // Called explicitly so that a failure to close throws; the destructor's close would drop
        // the error.
        writer.Close();
    }
    // Reached only with the file complete and closed. The entry passes from the local set to the
    // caller's, which then governs the temporary file's fate.
    staged.Append(std::move(own));
    return true;
}

}  // namespace gis
