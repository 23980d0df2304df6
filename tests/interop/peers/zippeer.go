// Go's archive/zip as a reader and a writer, for the interop tests:
//
//	zippeer read ARCHIVE
//	zippeer write ARCHIVE NAME FILE ...  (Create: Deflate, data descriptors;
//	    a NAME ending in "/" is a folder, its FILE "-")
//
// Each entry read prints its name's bytes in hex, a tab, and the CRC-32 of
// the bytes read, in hex.
package main

import (
	"archive/zip"
	"fmt"
	"hash/crc32"
	"io"
	"os"
	"strings"
)

func read(path string) error {
	r, err := zip.OpenReader(path)
	if err != nil {
		return err
	}
	defer r.Close()
	for _, f := range r.File {
		rc, err := f.Open()
		if err != nil {
			return fmt.Errorf("%q: %w", f.Name, err)
		}
		h := crc32.NewIEEE()
		_, err = io.Copy(h, rc)
		rc.Close()
		if err != nil {
			return fmt.Errorf("%q: %w", f.Name, err)
		}
		fmt.Printf("%x\t%x\n", f.Name, h.Sum32())
	}
	return nil
}

func write(path string, pairs []string) error {
	out, err := os.Create(path)
	if err != nil {
		return err
	}
	defer out.Close()
	w := zip.NewWriter(out)
	for i := 0; i+1 < len(pairs); i += 2 {
		entry, err := w.Create(pairs[i])
		if err != nil {
			return err
		}
		if strings.HasSuffix(pairs[i], "/") {
			continue
		}
		data, err := os.ReadFile(pairs[i+1])
		if err != nil {
			return err
		}
		if _, err := entry.Write(data); err != nil {
			return err
		}
	}
	return w.Close()
}

func main() {
	var err error
	switch os.Args[1] {
	case "read":
		err = read(os.Args[2])
	case "write":
		err = write(os.Args[2], os.Args[3:])
	default:
		err = fmt.Errorf("unknown command %q", os.Args[1])
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
