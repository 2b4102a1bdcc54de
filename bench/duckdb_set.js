// duckdb_set.js: the set jobs done by DuckDB, for bench/run --set-tools.
//
//   node bench/duckdb_set.js MODULES distinct|sorted INPUT OUTPUT [first-field]
//
// MODULES is the folder npm installed @duckdb/node-api into (npm install
// --prefix MODULES). INPUT is read as one VARCHAR column, a line a row (no
// header, no quoting, a field separator that never occurs), and its distinct
// lines are written to OUTPUT, one a line: "distinct" in DuckDB's own order
// (not the order of first sight), "sorted" ordered bytewise (DuckDB's
// default collation). With first-field, the set is of each line's text up to
// its first space (an access log's client) instead of the whole line. Exits
// 1 with a message when DuckDB fails.
'use strict';

const [modules, job, input, output, part] = process.argv.slice(2);
if (!output || (job !== 'distinct' && job !== 'sorted') || (part && part !== 'first-field')) {
  console.error('usage: node duckdb_set.js MODULES distinct|sorted INPUT OUTPUT [first-field]');
  process.exit(2);
}
const { DuckDBInstance } = require(require.resolve('@duckdb/node-api', { paths: [modules] }));

const literal = (text) => `'${text.replaceAll("'", "''")}'`;
// A byte no input line holds, so that each line is one field, whole.
const unit = literal('\x1f');
const rows =
  `read_csv(${literal(input)}, columns = {'a': 'VARCHAR'}, header = false, ` +
  `delim = ${unit}, quote = '', escape = '', auto_detect = false)`;
const key = part ? "split_part(a, ' ', 1)" : 'a';
const query = `SELECT DISTINCT ${key} AS k FROM ${rows}` + (job === 'sorted' ? ' ORDER BY k' : '');
const copy =
  `COPY (${query}) TO ${literal(output)} ` +
  `(FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER ${unit})`;

async function main() {
  const instance = await DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  await connection.run(copy);
  connection.closeSync();
}

main().catch((err) => {
  console.error(`duckdb_set.js: ${err.message}`);
  process.exit(1);
});
