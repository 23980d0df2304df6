// yauzl as a reader and yazl as a writer (Debian's node-yauzl, node-yazl),
// for the interop tests:
//   node zippeer.js read ARCHIVE
//   node zippeer.js write ARCHIVE NAME FILE ...  (read streams: data
//       descriptors; a NAME ending in "/" is a folder, its FILE "-")
// Each entry read prints its name's UTF-8 bytes in hex, a tab, and the
// CRC-32 of the bytes read, in hex.
"use strict";
const fs = require("fs");
const crc32 = require("buffer-crc32");
const yauzl = require("yauzl");
const yazl = require("yazl");

function fail(err) {
    console.error(String(err));
    process.exit(1);
}

function read(archive) {
    yauzl.open(archive, { lazyEntries: true }, (err, zip) => {
        if (err) fail(err);
        zip.on("error", fail);
        zip.on("entry", (entry) => {
            zip.openReadStream(entry, (err, stream) => {
                if (err) fail(err);
                const parts = [];
                stream.on("data", (d) => parts.push(d));
                stream.on("error", fail);
                stream.on("end", () => {
                    const crc = crc32.unsigned(Buffer.concat(parts));
                    console.log(Buffer.from(entry.fileName, "utf8").toString("hex") + "\t" + crc.toString(16));
                    zip.readEntry();
                });
            });
        });
        zip.readEntry();
    });
}

function write(archive, pairs) {
    const zip = new yazl.ZipFile();
    for (let i = 0; i + 1 < pairs.length; i += 2) {
        if (pairs[i].endsWith("/")) zip.addEmptyDirectory(pairs[i]);
        else zip.addReadStream(fs.createReadStream(pairs[i + 1]), pairs[i]);
    }
    zip.outputStream.pipe(fs.createWriteStream(archive)).on("error", fail);
    zip.end();
}

const [command, archive, ...rest] = process.argv.slice(2);
if (command === "read") read(archive);
else if (command === "write") write(archive, rest);
else fail("unknown command " + command);
