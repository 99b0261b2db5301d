// The same report as linetally's, made by DuckDB: one VARCHAR column read with no quote, no
// escape and no header, grouped by the line, most frequent first and then by bytes, each row
// made with lpad and written by DuckDB itself to standard output.
//   node duckdb_count.mjs FILE THREADS [MEMORY_LIMIT]     (MEMORY_LIMIT as DuckDB writes it: 256MB, 1GB)
import { DuckDBInstance } from '@duckdb/node-api';

const [file, threads, memoryLimit] = process.argv.slice(2);
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
const settings = { threads: String(threads) };
if (memoryLimit) settings.memory_limit = memoryLimit;
const instance = await DuckDBInstance.create(':memory:', settings);
const connection = await instance.connect();
await connection.run(`
  COPY (
    SELECT lpad(CAST(count(*) AS VARCHAR), CAST(greatest(7, length(CAST(count(*) AS VARCHAR))) AS INTEGER), ' ') || '  ' || line
    FROM read_csv(${quoted(file)}, columns = {'line': 'VARCHAR'}, header = false, quote = '', escape = '',
                  delim = '\x01', auto_detect = false, max_line_size = 67108864, buffer_size = 134217728)
    GROUP BY line
    ORDER BY count(*) DESC, line COLLATE C
  ) TO '/dev/stdout' (FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER '\x01')`);
